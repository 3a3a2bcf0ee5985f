#include "adapters/linux/mpris/mpris_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

#include <systemd/sd-bus.h>

#include "adapters/linux/mpris/bus_call.hpp"
#include "adapters/linux/mpris/bus_thread.hpp"
#include "adapters/linux/mpris/mpris_messages.hpp"

namespace quorvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// Every call's time-out (sd-bus's own is 25 s: a player that hangs would hold the switch
/// that long).
constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;
/// How long a rewind waits at most for the player to report it.
constexpr auto kRewindWait = std::chrono::milliseconds(500);
/// How often a rewind asks where the player is meanwhile.
constexpr auto kPositionInterval = std::chrono::milliseconds(10);
/// A position within this much of the start counts as the start (players report a little
/// after a seek, or slightly below zero).
constexpr std::int64_t kStartMicroseconds = 50'000;

template <typename T>
using Answer = std::function<void(std::optional<T>)>;

int noArguments(sd_bus_message* /*call*/) {
  return 0;
}

/// Calls `method` of `interface` on the player `owner`, with the arguments `append` adds.
template <typename Append>
void callPlayer(sd_bus* bus, const std::string& owner, const char* interface, const char* method,
                std::uint64_t timeoutMicroseconds, Append append, BusReply reply) {
  if (bus == nullptr) {
    reply(nullptr, std::string("not connected to the session bus"));
    return;
  }
  std::string failure;
  sd_bus_message* call = newBusCall(bus, owner, mpris::kObjectPath, interface, method, failure);
  if (call == nullptr) {
    reply(nullptr, failure);
    return;
  }
  if (const int result = append(call); result < 0) {
    sd_bus_message_unref(call);
    reply(nullptr, std::generic_category().message(-result));
    return;
  }
  sendBusCall(bus, call, timeoutMicroseconds, std::move(reply));
}

/// Reads the property `property` of `interface` of the player.
void getProperty(sd_bus* bus, const std::string& owner, const char* interface, const char* property,
                 std::uint64_t timeoutMicroseconds, BusReply reply) {
  callPlayer(
      bus, owner, "org.freedesktop.DBus.Properties", "Get", timeoutMicroseconds,
      [&](sd_bus_message* call) { return sd_bus_message_append(call, "ss", interface, property); },
      std::move(reply));
}

void askMetadata(sd_bus* bus, const std::string& owner, Answer<MprisTrack> answer) {
  getProperty(bus, owner, mpris::kPlayerInterface, "Metadata", kCallTimeoutMicroseconds,
              [answer = std::move(answer)](sd_bus_message* reply,
                                           const std::optional<std::string>& failure) {
                MprisTrack track;
                if (failure || !mpris::readMetadataVariant(reply, track)) {
                  answer(std::nullopt);
                  return;
                }
                answer(std::move(track));
              });
}

/// The player's position, answered within `timeoutMicroseconds`.
void askPosition(sd_bus* bus, const std::string& owner, std::uint64_t timeoutMicroseconds,
                 Answer<std::int64_t> answer) {
  getProperty(bus, owner, mpris::kPlayerInterface, "Position", timeoutMicroseconds,
              [answer = std::move(answer)](sd_bus_message* reply,
                                           const std::optional<std::string>& failure) {
                std::int64_t position = 0;
                if (failure || sd_bus_message_read(reply, "v", "x", &position) < 0) {
                  answer(std::nullopt);
                  return;
                }
                answer(position);
              });
}

/// The track ids of the player's track list, in its order; none where it offers no list.
void askTrackList(sd_bus* bus, const std::string& owner, Answer<std::vector<std::string>> answer) {
  getProperty(bus, owner, mpris::kTrackListInterface, "Tracks", kCallTimeoutMicroseconds,
              [answer = std::move(answer)](sd_bus_message* reply,
                                           const std::optional<std::string>& failure) {
                if (failure || sd_bus_message_enter_container(reply, 'v', "ao") <= 0 ||
                    sd_bus_message_enter_container(reply, 'a', "o") <= 0) {
                  answer(std::nullopt);
                  return;
                }
                std::vector<std::string> tracks;
                const char* path = nullptr;
                while (sd_bus_message_read_basic(reply, 'o', &path) > 0) {
                  tracks.emplace_back(path);
                }
                answer(std::move(tracks));
              });
}

/// The metadata of the track `trackId` of the player's track list.
void askTrackListMetadata(sd_bus* bus, const std::string& owner, const std::string& trackId,
                          Answer<MprisTrack> answer) {
  callPlayer(
      bus, owner, mpris::kTrackListInterface, "GetTracksMetadata", kCallTimeoutMicroseconds,
      [&](sd_bus_message* call) { return sd_bus_message_append(call, "ao", 1, trackId.c_str()); },
      [answer = std::move(answer)](sd_bus_message* reply,
                                   const std::optional<std::string>& failure) {
        MprisTrack track;
        if (failure || sd_bus_message_enter_container(reply, 'a', "a{sv}") <= 0 ||
            !mpris::readMetadata(reply, track)) {
          answer(std::nullopt);
          return;
        }
        answer(std::move(track));
      });
}

/// Whether `path` is a valid D-Bus object path, which `SetPosition` takes.
bool isObjectPath(const std::string& path) {
  return sd_bus_object_path_is_valid(path.c_str()) != 0;
}

/// The track after `current` in `tracks`, where there is one and it can be named.
std::optional<std::string> trackAfter(const std::vector<std::string>& tracks,
                                      const std::string& current) {
  const auto here = std::find(tracks.begin(), tracks.end(), current);
  if (here == tracks.end() || std::next(here) == tracks.end() || !isObjectPath(*std::next(here))) {
    return std::nullopt;
  }
  return *std::next(here);
}

}  // namespace

/// One pause and rewind, step by step as the player answers: pause, the track's id, the move
/// to the start, then the wait for the player to report it.
class MprisCommands::Rewind : public std::enable_shared_from_this<Rewind> {
 public:
  /// Holds `bus` (none where there is no connection) for as long as it lives.
  Rewind(sd_bus* bus, BusThread& thread, std::string owner, Done done)
      : bus_(sd_bus_ref(bus)), thread_(thread), owner_(std::move(owner)), done_(std::move(done)) {}
  /// Let go unfinished only as the connection goes, or the bus thread ends.
  ~Rewind() {
    abandon();
    sd_bus_unref(bus_);
  }
  Rewind(const Rewind&) = delete;
  Rewind& operator=(const Rewind&) = delete;

  void start() {
    callPlayer(bus_, owner_, mpris::kPlayerInterface, "Pause", kCallTimeoutMicroseconds,
               &noArguments,
               [self = shared_from_this()](sd_bus_message* /*reply*/,
                                           const std::optional<std::string>& failure) {
                 if (failure) {
                   self->finish(failure);
                 } else {
                   self->moveToStart();
                 }
               });
  }

  /// The player said it moved.
  void seeked() {
    seeked_ = true;
    if (waiting_) {
      finish(std::nullopt);
    }
  }

  [[nodiscard]] const std::string& owner() const { return owner_; }

  /// The connection it was made on went: its caller hears so at once.
  void abandon() { finish(std::string("the session bus connection closed")); }

 private:
  void moveToStart() {
    askMetadata(bus_, owner_, [self = shared_from_this()](std::optional<MprisTrack> track) {
      const auto moved = [self](sd_bus_message* /*reply*/,
                                const std::optional<std::string>& failure) {
        self->moved(failure);
      };
      if (track && track->trackId && isObjectPath(*track->trackId)) {
        callPlayer(
            self->bus_, self->owner_, mpris::kPlayerInterface, "SetPosition",
            kCallTimeoutMicroseconds,
            [&](sd_bus_message* call) {
              return sd_bus_message_append(call, "ox", track->trackId->c_str(), std::int64_t{0});
            },
            moved);
        return;
      }
      // No track id to name: back by the position it reports.
      askPosition(self->bus_, self->owner_, kCallTimeoutMicroseconds,
                  [self, moved](std::optional<std::int64_t> position) {
                    callPlayer(
                        self->bus_, self->owner_, mpris::kPlayerInterface, "Seek",
                        kCallTimeoutMicroseconds,
                        [&](sd_bus_message* call) {
                          return sd_bus_message_append(call, "x", -position.value_or(0));
                        },
                        moved);
                  });
    });
  }

  void moved(const std::optional<std::string>& failure) {
    if (failure) {
      finish(failure);
      return;
    }
    waiting_ = true;
    deadline_ = SteadyClock::now() + kRewindWait;
    if (seeked_) {
      finish(std::nullopt);
      return;
    }
    askWhereItIs();
  }

  /// Asks the position within what is left of the wait: a player slow to answer does not
  /// stretch it.
  void askWhereItIs() {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SteadyClock::now());
    if (!done_ || left.count() <= 0) {
      finish(std::nullopt);  // the wait is over
      return;
    }
    askPosition(bus_, owner_, static_cast<std::uint64_t>(left.count()),
                [self = shared_from_this()](std::optional<std::int64_t> position) {
                  if (position && *position <= kStartMicroseconds) {
                    self->finish(std::nullopt);
                  } else if (self->done_) {
                    self->thread_.postAfter(kPositionInterval,
                                            [self](sd_bus* /*bus*/) { self->askWhereItIs(); });
                  }
                });
  }

  void finish(std::optional<std::string> failure) {
    if (auto done = std::exchange(done_, nullptr)) {
      done(std::move(failure));
    }
  }

  sd_bus* bus_;
  BusThread& thread_;
  std::string owner_;
  Done done_;
  bool seeked_ = false;
  bool waiting_ = false;
  SteadyClock::time_point deadline_;
};

MprisCommands::MprisCommands(BusThread& thread) : thread_(thread) {}

void MprisCommands::start(sd_bus* bus) {
  bus_ = sd_bus_ref(bus);
  // Without the match a rewind still sees the player at the start by its position.
  sd_bus_match_signal_async(bus, &seekedSlot_, nullptr, mpris::kObjectPath, mpris::kPlayerInterface,
                            "Seeked", &MprisCommands::onSeeked, nullptr, this);
}

MprisCommands::~MprisCommands() {
  for (const auto& weakRewind : rewinds_) {
    if (const auto rewind = weakRewind.lock()) {
      rewind->abandon();
    }
  }
  sd_bus_slot_unref(seekedSlot_);
  sd_bus_unref(bus_);
}

int MprisCommands::onSeeked(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<MprisCommands*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr) {
    return 0;
  }
  for (const auto& weakRewind : self->rewinds_) {
    if (const auto rewind = weakRewind.lock(); rewind && rewind->owner() == sender) {
      rewind->seeked();
    }
  }
  return 0;
}

void MprisCommands::call(const std::string& owner, const char* method, Done done) {
  callPlayer(
      bus_, owner, mpris::kPlayerInterface, method, kCallTimeoutMicroseconds, &noArguments,
      [done = std::move(done)](sd_bus_message* /*reply*/,
                               const std::optional<std::string>& failure) { done(failure); });
}

void MprisCommands::pauseAndRewind(const std::string& owner, Done done) {
  std::erase_if(rewinds_, [](const std::weak_ptr<Rewind>& rewind) { return rewind.expired(); });
  auto rewind = std::make_shared<Rewind>(bus_, thread_, owner, std::move(done));
  rewinds_.push_back(rewind);
  rewind->start();
}

void MprisCommands::position(const std::string& owner,
                             std::function<void(std::optional<std::int64_t>)> answer) {
  askPosition(bus_, owner, kCallTimeoutMicroseconds, std::move(answer));
}

void MprisCommands::restart(const std::string& owner, bool stopKeepsQueue, Done done) {
  const auto play = [bus = bus_, owner, done = std::move(done)](
                        sd_bus_message* /*reply*/, const std::optional<std::string>& failure) {
    if (failure) {
      done(failure);
      return;
    }
    callPlayer(bus, owner, mpris::kPlayerInterface, "Play", kCallTimeoutMicroseconds, &noArguments,
               [done](sd_bus_message* /*reply*/, const std::optional<std::string>& failure) {
                 done(failure);
               });
  };
  if (stopKeepsQueue) {
    callPlayer(bus_, owner, mpris::kPlayerInterface, "Stop", kCallTimeoutMicroseconds, &noArguments,
               play);
    return;
  }
  askMetadata(bus_, owner, [bus = bus_, owner, play](std::optional<MprisTrack> track) {
    if (!track || !track->trackId || !isObjectPath(*track->trackId)) {
      play(nullptr, std::string("no track to move to the start of"));
      return;
    }
    callPlayer(
        bus, owner, mpris::kPlayerInterface, "SetPosition", kCallTimeoutMicroseconds,
        [&](sd_bus_message* call) {
          return sd_bus_message_append(call, "ox", track->trackId->c_str(), std::int64_t{0});
        },
        play);
  });
}

void MprisCommands::title(const std::string& owner, TitleAnswer answer) {
  askMetadata(bus_, owner, [answer = std::move(answer)](std::optional<MprisTrack> track) {
    answer(track ? track->title : std::nullopt);
  });
}

void MprisCommands::nextInTrackList(const std::string& owner, const TrackAnswer& answer) {
  askMetadata(bus_, owner, [bus = bus_, owner, answer](std::optional<MprisTrack> current) {
    if (!current || !current->trackId) {
      answer(std::nullopt);
      return;
    }
    askTrackList(bus, owner,
                 [bus, owner, currentId = *current->trackId,
                  answer](std::optional<std::vector<std::string>> tracks) {
                   const auto next = tracks ? trackAfter(*tracks, currentId) : std::nullopt;
                   if (!next) {
                     answer(std::nullopt);
                     return;
                   }
                   askTrackListMetadata(
                       bus, owner, *next,
                       [nextId = *next, answer](std::optional<MprisTrack> track) {
                         if (track && !track->trackId) {
                           track->trackId = nextId;
                         }
                         answer(track && track->namesATrack() ? track : std::nullopt);
                       });
                 });
  });
}

}  // namespace quorvane
