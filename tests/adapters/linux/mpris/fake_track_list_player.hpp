// An MPRIS player of the test's own that offers the TrackList interface (mpv does not), on
// the test's session bus, served on a thread of its own.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace quorvane::testing {

/// How the player behaves beyond its track list.
struct FakePlayerBehaviour {
  /// What it says its playback is.
  std::string playbackStatus = "Paused";
  /// False: it takes the calls of its player interface (Pause, Play, ...) and never answers
  /// them, as a hung player.
  bool answersPlayerCalls = true;
};

// Runs one sd-bus connection on its own thread. Once the constructor has started that thread, bus_
// belongs to it until the destructor has joined it, since a connection must not be used from two
// threads at once. The test's thread reaches the player through playerCalls and setCurrent, which
// share state with the message handler under mutex_.
class FakeTrackListPlayer {
 public:
  struct Track {
    std::string trackId;
    std::string title;
    std::string album;
    std::string artist;
    std::string url;
  };

  /// Serves `tracks` as "org.mpris.MediaPlayer2.<name>", and under each of `otherNames` too
  /// (as VLC holds a second name of its own).
  FakeTrackListPlayer(std::string name, std::vector<Track> tracks,
                      const std::vector<std::string>& otherNames = {},
                      FakePlayerBehaviour behaviour = {})
      : name_("org.mpris.MediaPlayer2." + std::move(name)),
        tracks_(std::move(tracks)),
        behaviour_(std::move(behaviour)) {
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object behind it. The handler gets this as its data, so the player must stay at
    // one address.
    if (sd_bus_open_user(&bus_) < 0 ||
        sd_bus_add_object(bus_, &slot_, "/org/mpris/MediaPlayer2", &onMessage, this) < 0 ||
        sd_bus_request_name(bus_, name_.c_str(), 0) < 0) {
      throw std::runtime_error("cannot serve " + name_);
    }
    // The extra names belong to the same connection and lead to the same object, so a client sees
    // several names for one player.
    for (const auto& other : otherNames) {
      if (sd_bus_request_name(bus_, ("org.mpris.MediaPlayer2." + other).c_str(), 0) < 0) {
        throw std::runtime_error("cannot own " + other);
      }
    }
    // Started last, when the names are held and the members it reads are set.
    thread_ = std::thread([this] {
      while (!stopping_) {
        // sd_bus_process handles one step at a time and returns above zero while there was
        // something to do, so the queue is drained before waiting.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        // The wait is in microseconds: at most 20 ms pass before stopping_ is looked at again.
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakeTrackListPlayer() {
    // The thread must have ended before anything is released, as it may be inside sd_bus_process
    // until then. The held messages and the slot go before the connection they belong to.
    stopping_ = true;
    thread_.join();
    for (auto* call : unanswered_) {
      sd_bus_message_unref(call);
    }
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
  }
  FakeTrackListPlayer(const FakeTrackListPlayer&) = delete;
  FakeTrackListPlayer& operator=(const FakeTrackListPlayer&) = delete;

  /// The methods of its player interface called so far, in order.
  std::vector<std::string> playerCalls() {
    // Returns a copy, so the caller can look through it while the thread records further calls.
    std::lock_guard lock(mutex_);
    return playerCalls_;
  }

  /// Makes the track at `index` the current one (without telling anyone).
  void setCurrent(std::size_t index) {
    // The index must be below the number of tracks; the handler uses it unchecked. Clients see the
    // change when they next ask for the metadata.
    std::lock_guard lock(mutex_);
    current_ = index;
  }

 private:
  // Runs on the player's thread from sd_bus_process and holds the lock throughout. Returning 1
  // marks the message as handled; returning 0 leaves it to sd-bus, which answers unknown methods
  // with an error itself.
  static int onMessage(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeTrackListPlayer*>(data);
    std::lock_guard lock(self->mutex_);
    sd_bus_message* reply = nullptr;
    // The interface asked for is not read, so GetAll gives the same two properties whichever one
    // is named.
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "GetAll")) {
      sd_bus_message_new_method_return(message, &reply);
      sd_bus_message_open_container(reply, 'a', "{sv}");
      // This entry is opened by hand so that appendMetadataVariant can write its value;
      // PlaybackStatus is simple enough for a single append.
      sd_bus_message_open_container(reply, 'e', "sv");
      sd_bus_message_append(reply, "s", "Metadata");
      self->appendMetadataVariant(reply, self->tracks_[self->current_]);
      sd_bus_message_close_container(reply);
      sd_bus_message_append(reply, "{sv}", "PlaybackStatus", "s",
                            self->behaviour_.playbackStatus.c_str());
      sd_bus_message_close_container(reply);
    } else if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* property = nullptr;
      // Both strings point into the message and need no freeing.
      sd_bus_message_read(message, "ss", &interface, &property);
      sd_bus_message_new_method_return(message, &reply);
      if (std::strcmp(property, "Tracks") == 0) {
        sd_bus_message_open_container(reply, 'v', "ao");
        sd_bus_message_open_container(reply, 'a', "o");
        for (const auto& track : self->tracks_) {
          sd_bus_message_append(reply, "o", track.trackId.c_str());
        }
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
      } else if (std::strcmp(property, "Metadata") == 0) {
        self->appendMetadataVariant(reply, self->tracks_[self->current_]);
      } else {
        // A property other than Tracks and Metadata is answered with the playback status, whatever
        // its name.
        sd_bus_message_append(reply, "v", "s", self->behaviour_.playbackStatus.c_str());
      }
    } else if (sd_bus_message_is_method_call(message, "org.mpris.MediaPlayer2.TrackList",
                                             "GetTracksMetadata")) {
      sd_bus_message_new_method_return(message, &reply);
      sd_bus_message_open_container(reply, 'a', "a{sv}");
      sd_bus_message_enter_container(message, 'a', "o");
      const char* wanted = nullptr;
      // The read returns 0 at the end of the array. Metadata follows the order of the ids asked
      // for, and an id that matches no track is skipped, so the reply can be shorter than the
      // request.
      while (sd_bus_message_read_basic(message, 'o', &wanted) > 0) {
        for (const auto& track : self->tracks_) {
          if (track.trackId == wanted) {
            appendMetadata(reply, track);
          }
        }
      }
      sd_bus_message_close_container(reply);
    } else if (isPlayerCall(message)) {
      // Recorded before deciding whether to answer, so a test sees the calls a hung player
      // received.
      self->playerCalls_.emplace_back(sd_bus_message_get_member(message));
      if (!self->behaviour_.answersPlayerCalls) {
        // The reference keeps the message alive after the handler returns. Reporting it as handled
        // stops sd-bus from sending an error, so the caller waits until its own time-out.
        self->unanswered_.push_back(sd_bus_message_ref(message));  // held, never answered
        return 1;
      }
      sd_bus_message_new_method_return(message, &reply);
    } else {
      return 0;
    }
    // With a null bus, sd-bus takes the connection from the reply itself. Sending does not use up
    // our reference, which is dropped next.
    sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }

  // The interface is optional in a D-Bus method call, hence the null check before the comparison.
  static bool isPlayerCall(sd_bus_message* message) {
    std::uint8_t type = 0;
    const char* interface = sd_bus_message_get_interface(message);
    return sd_bus_message_get_type(message, &type) >= 0 && type == SD_BUS_MESSAGE_METHOD_CALL &&
           interface != nullptr && std::strcmp(interface, "org.mpris.MediaPlayer2.Player") == 0;
  }

  // A property's value is a variant, so the dictionary is wrapped in one here. GetTracksMetadata
  // returns bare dictionaries and calls appendMetadata directly.
  static void appendMetadataVariant(sd_bus_message* reply, const Track& track) {
    sd_bus_message_open_container(reply, 'v', "a{sv}");
    appendMetadata(reply, track);
    sd_bus_message_close_container(reply);
  }
  static void appendMetadata(sd_bus_message* reply, const Track& track) {
    sd_bus_message_open_container(reply, 'a', "{sv}");
    // Type o demands a valid object path, so a trackId must look like /track/1.
    sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", track.trackId.c_str());
    sd_bus_message_append(reply, "{sv}", "xesam:title", "s", track.title.c_str());
    sd_bus_message_append(reply, "{sv}", "xesam:album", "s", track.album.c_str());
    // The artist is a list in MPRIS: the 1 is the number of strings that follow.
    sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, track.artist.c_str());
    sd_bus_message_append(reply, "{sv}", "xesam:url", "s", track.url.c_str());
    sd_bus_message_close_container(reply);
  }

  std::string name_;
  // Guards current_, playerCalls_ and unanswered_ while the thread runs. The destructor reads
  // unanswered_ without it, after the join.
  std::mutex mutex_;
  std::vector<Track> tracks_;
  std::size_t current_ = 0;
  FakePlayerBehaviour behaviour_;
  std::vector<std::string> playerCalls_;
  std::vector<sd_bus_message*> unanswered_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  // Atomic because the destructor's thread sets it while the player's thread polls it without the
  // lock.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane::testing
