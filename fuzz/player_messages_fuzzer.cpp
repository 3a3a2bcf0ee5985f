// What the followed player tells: the "playerInfo" notification's user info, the answers of
// the next-track scripts, an MPRIS player's properties on the bus (made into the
// notification), and mpv's replies on its JSON IPC socket. The first input byte picks which;
// the rest is the input.
//
// Invariants:
// - a notification's track, told again as a notification, reads the same;
// - a next-track answer's key is a signed 64-bit decimal, and the answer written again from
//   what was read reads the same;
// - the properties read from a well-typed message are what it holds, each value of another
//   type than MPRIS gives it left out, and a message of another shape is refused; the
//   notification made of them names the track by the key the next-track answer for the same
//   track reads as, and a local file by the key the in-app player caches it under;
// - a reply to mpv's request is one, and a format read from it has a positive rate.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include "adapters/linux/mpris/mpris_messages.hpp"
#include "adapters/linux/mpris/mpris_track.hpp"
#include "adapters/linux/mpris/mpv_audio_params_readings.hpp"
#include "adapters/linux/mpris/mpv_ipc_client.hpp"
#include "core/follower/media_track_info.hpp"
#include "core/follower/next_track_answer.hpp"
#include "fuzz_check.hpp"
#include "support/track_identity.hpp"

namespace quorvane {
namespace {

bool isPresent(const std::optional<std::string>& text) {
  return text && !text->empty();
}

std::optional<std::string> presentOrNone(const std::optional<std::string>& text) {
  return isPresent(text) ? text : std::nullopt;
}

// --- The notification's user info --------------------------------------------------------

constexpr const char* kUserInfoKeys[] = {
    "Store Persistent ID", "PersistentID", "Name", "Album", "Artist", "Location",
    "Player State",        "Total Time"};

void checkUserInfo(FuzzedDataProvider& input) {
  UserInfo info;
  while (input.remaining_bytes() > 0 && info.size() < 16) {
    const std::string key = input.ConsumeBool()
                                ? kUserInfoKeys[input.ConsumeIntegralInRange<std::size_t>(
                                      0, std::size(kUserInfoKeys) - 1)]
                                : input.ConsumeRandomLengthString(16);
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        info.insert_or_assign(key, input.ConsumeIntegral<std::int64_t>());
        break;
      case 1:
        info.insert_or_assign(key, input.ConsumeRandomLengthString(64));
        break;
      default:
        info.insert_or_assign(key, OtherUserInfoValue{input.ConsumeRandomLengthString(8)});
        break;
    }
  }
  const MediaTrackInfo track = MediaTrackInfo::parseTrackInfo(info);
  UserInfo again;
  if (track.id) {
    std::int64_t id = 0;
    const char* end = track.id->data() + track.id->size();
    FUZZ_CHECK(std::from_chars(track.id->data(), end, id).ptr == end, *track.id);
    again.emplace("PersistentID", id);
  }
  const auto put = [&again](const char* key, const std::optional<std::string>& text) {
    if (text) {
      again.emplace(key, *text);
    }
  };
  put("Name", track.title);
  put("Album", track.album);
  put("Artist", track.artist);
  put("Location", track.location);
  FUZZ_CHECK(MediaTrackInfo::parseTrackInfo(again) == track);
  const auto key = track.cacheKey();
  FUZZ_CHECK(!key || !key->empty());
}

// --- The next-track scripts' answers -----------------------------------------------------

/// The persistent id whose key `key` is, as the scripts write it.
std::string hexOfKey(const std::string& key) {
  std::int64_t id = 0;
  const char* end = key.data() + key.size();
  const auto parsed = std::from_chars(key.data(), end, id);
  FUZZ_CHECK(parsed.ec == std::errc() && parsed.ptr == end && std::to_string(id) == key, key);
  return identityHex(static_cast<std::uint64_t>(id));
}

void checkNextTrackAnswers(std::string_view text) {
  if (const auto answer = NextTrackAnswer::readIdAndName(text)) {
    const std::string again = hexOfKey(answer->key) + "|" + answer->name.value_or("");
    FUZZ_CHECK(NextTrackAnswer::readIdAndName(again) == answer, again);
  }
  if (const auto answer = NextTrackAnswer::readIdAlbumAndArtist(text)) {
    FUZZ_CHECK(answer->album.find('|') == std::string::npos, answer->album);
    const std::string again = hexOfKey(answer->key) + "|" + answer->album + "|" + answer->artist;
    FUZZ_CHECK(NextTrackAnswer::readIdAlbumAndArtist(again) == answer, again);
  }
}

// --- MPRIS properties on the bus ---------------------------------------------------------

/// A value to put in a variant, and what the reader should make of it.
struct Value {
  /// The key it is under, as an entry of a dictionary.
  std::string key;
  /// The D-Bus signature of the value.
  std::string signature;
  std::string text;                   // s, o
  std::vector<std::string> texts;     // as
  std::int64_t integer = 0;           // x, i (as int32)
  std::uint64_t unsignedInteger = 0;  // t
  double number = 0;                  // d
  std::vector<Value> entries;         // a{sv}
  std::vector<Value> inner;           // v: one
};

constexpr const char* kPropertyKeys[] = {"Metadata",     "PlaybackStatus", "mpris:trackid",
                                         "xesam:url",    "xesam:title",    "xesam:album",
                                         "xesam:artist", "mpris:length",   "xesam:genre"};
constexpr const char* kStatusTexts[] = {"Playing", "Paused", "Stopped"};
constexpr int kDeepestValue = 3;

/// Text sd-bus takes in a string: up to the first NUL (it must still be valid UTF-8).
std::string busText(FuzzedDataProvider& input, std::size_t longest) {
  std::string text = input.ConsumeRandomLengthString(longest);
  return text.substr(0, text.find('\0'));
}

std::string keyOf(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    return busText(input, 16);
  }
  return kPropertyKeys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPropertyKeys) - 1)];
}

Value valueOf(FuzzedDataProvider& input, int depth) {
  Value value;
  const int kind = input.ConsumeIntegralInRange(0, depth < kDeepestValue ? 10 : 8);
  switch (kind) {
    case 0:
    case 1:
      value.signature = "s";
      value.text = input.ConsumeBool()
                       ? kStatusTexts[input.ConsumeIntegralInRange<std::size_t>(0, 2)]
                       : busText(input, 64);
      break;
    case 2: {
      value.signature = "o";
      value.text = "/" + busText(input, 16);
      if (sd_bus_object_path_is_valid(value.text.c_str()) <= 0) {
        value.text = "/";
      }
      break;
    }
    case 3: {
      value.signature = "as";
      const int count = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < count; ++i) {
        value.texts.push_back(busText(input, 16));
      }
      break;
    }
    case 4:
      value.signature = "x";
      value.integer = input.ConsumeIntegral<std::int64_t>();
      break;
    case 5:
      value.signature = "t";
      value.unsignedInteger = input.ConsumeIntegral<std::uint64_t>();
      break;
    case 6:
      value.signature = "i";
      value.integer = input.ConsumeIntegral<std::int32_t>();
      break;
    case 7:
      value.signature = "d";
      value.number = input.ConsumeFloatingPoint<double>();
      break;
    case 8:
      value.signature = "b";
      value.integer = input.ConsumeBool() ? 1 : 0;
      break;
    case 9: {
      value.signature = "a{sv}";
      const int count = input.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < count; ++i) {
        std::string key = keyOf(input);
        value.entries.push_back(valueOf(input, depth + 1));
        value.entries.back().key = std::move(key);
      }
      break;
    }
    default:
      value.signature = "v";
      value.inner.push_back(valueOf(input, depth + 1));
      break;
  }
  return value;
}

bool appendValue(sd_bus_message* message, const Value& value);

bool appendDictionary(sd_bus_message* message, const std::vector<Value>& entries) {
  if (sd_bus_message_open_container(message, 'a', "{sv}") < 0) {
    return false;
  }
  for (const Value& value : entries) {
    if (sd_bus_message_open_container(message, 'e', "sv") < 0 ||
        sd_bus_message_append_basic(message, 's', value.key.c_str()) < 0 ||
        sd_bus_message_open_container(message, 'v', value.signature.c_str()) < 0 ||
        !appendValue(message, value) || sd_bus_message_close_container(message) < 0 ||
        sd_bus_message_close_container(message) < 0) {
      return false;
    }
  }
  return sd_bus_message_close_container(message) >= 0;
}

bool appendValue(sd_bus_message* message, const Value& value) {
  const char type = value.signature.size() == 1 ? value.signature[0] : '?';
  switch (type) {
    case 's':
    case 'o':
      return sd_bus_message_append_basic(message, type, value.text.c_str()) >= 0;
    case 'x':
      return sd_bus_message_append_basic(message, 'x', &value.integer) >= 0;
    case 't':
      return sd_bus_message_append_basic(message, 't', &value.unsignedInteger) >= 0;
    case 'i': {
      const auto number = static_cast<std::int32_t>(value.integer);
      return sd_bus_message_append_basic(message, 'i', &number) >= 0;
    }
    case 'd':
      return sd_bus_message_append_basic(message, 'd', &value.number) >= 0;
    case 'b': {
      const int flag = static_cast<int>(value.integer);
      return sd_bus_message_append_basic(message, 'b', &flag) >= 0;
    }
    case 'v':
      return sd_bus_message_open_container(message, 'v', value.inner[0].signature.c_str()) >= 0 &&
             appendValue(message, value.inner[0]) && sd_bus_message_close_container(message) >= 0;
    default:
      break;
  }
  if (value.signature == "as") {
    if (sd_bus_message_open_container(message, 'a', "s") < 0) {
      return false;
    }
    for (const auto& text : value.texts) {
      if (sd_bus_message_append_basic(message, 's', text.c_str()) < 0) {
        return false;
      }
    }
    return sd_bus_message_close_container(message) >= 0;
  }
  return appendDictionary(message, value.entries);
}

/// What MPRIS says the reader takes of the metadata's entries: each known key's value when
/// of its type, else nothing; a later entry of a key replaces an earlier one.
MprisTrack expectedMetadata(const std::vector<Value>& entries) {
  MprisTrack track;
  for (const Value& value : entries) {
    const std::string& key = value.key;
    const std::string& type = value.signature;
    const auto text = [&](const char* wanted) {
      return type == wanted ? std::optional(value.text) : std::nullopt;
    };
    if (key == "mpris:trackid") {
      track.trackId = type == "o" || type == "s" ? std::optional(value.text) : std::nullopt;
    } else if (key == "xesam:url") {
      track.url = text("s");
    } else if (key == "xesam:title") {
      track.title = text("s");
    } else if (key == "xesam:album") {
      track.album = text("s");
    } else if (key == "xesam:artist") {
      track.artists = type == "as"  ? value.texts
                      : type == "s" ? std::vector<std::string>{value.text}
                                    : std::vector<std::string>{};
    } else if (key == "mpris:length") {
      track.lengthMicroseconds = std::nullopt;
      if (type == "x") {
        track.lengthMicroseconds = value.integer;
      } else if (type == "t" && value.unsignedInteger <= INT64_MAX) {
        track.lengthMicroseconds = static_cast<std::int64_t>(value.unsignedInteger);
      }
    }
  }
  return track;
}

mpris::PlayerProperties expectedProperties(const std::vector<Value>& entries) {
  mpris::PlayerProperties properties;
  for (const Value& value : entries) {
    const std::string& key = value.key;
    if (key == "Metadata") {
      properties.metadata =
          value.signature == "a{sv}" ? expectedMetadata(value.entries) : MprisTrack{};
    } else if (key == "PlaybackStatus" && value.signature == "s") {
      properties.status = std::nullopt;
      for (const auto status : {MprisPlaybackStatus::playing, MprisPlaybackStatus::paused,
                                MprisPlaybackStatus::stopped}) {
        if (value.text == playerStateText(status)) {
          properties.status = status;
        }
      }
    }
  }
  return properties;
}

/// A bus that is never connected: sd-bus makes messages only for a bus that has started, so
/// it starts on one end of a socket pair that nobody answers.
sd_bus* unconnectedBus() {
  static sd_bus* const bus = [] {
    int fds[2];
    sd_bus* made = nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0 ||
        sd_bus_new(&made) < 0 || sd_bus_set_fd(made, fds[0], fds[0]) < 0 ||
        sd_bus_start(made) < 0) {
      std::perror("an unconnected bus");
      std::abort();
    }
    return made;
  }();
  return bus;
}

/// The notification made of a track, read as the follower reads it.
void checkNotification(const MprisTrack& track, MprisPlaybackStatus status) {
  const UserInfo info = track.userInfo(status);
  const auto state = info.find("Player State");
  FUZZ_CHECK(state != info.end() &&
             state->second == UserInfoValue(std::string(playerStateText(status))));
  const MediaTrackInfo read = MediaTrackInfo::parseTrackInfo(info);
  FUZZ_CHECK(read.title == presentOrNone(track.title));
  FUZZ_CHECK(read.album == presentOrNone(track.album));
  FUZZ_CHECK(read.artist ==
             (track.artists.empty() ? std::nullopt : presentOrNone(track.artists.front())));
  FUZZ_CHECK(read.location == track.localPath());
  const auto identity = track.identity();
  FUZZ_CHECK(read.id.has_value() == identity.has_value());
  if (!identity) {
    return;
  }
  // The adapter answers the next-track script with the identity it puts in the notification.
  const auto answer =
      NextTrackAnswer::readIdAndName(identityHex(*identity) + "|" + track.title.value_or(""));
  FUZZ_CHECK(answer && read.cacheKey() == answer->key, identityHex(*identity));
  if (const auto path = track.localPath()) {
    FUZZ_CHECK(read.cacheKey() == fileTrackKey(*path), *path);
  }
}

void checkProperties(FuzzedDataProvider& input) {
  const int shape = input.ConsumeIntegralInRange(0, 3);
  std::vector<Value> entries;
  const int count = input.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < count; ++i) {
    std::string key = keyOf(input);
    entries.push_back(valueOf(input, 0));
    entries.back().key = std::move(key);
  }
  const auto status = static_cast<MprisPlaybackStatus>(input.ConsumeIntegralInRange(0, 2));

  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_signal(unconnectedBus(), &message, mpris::kObjectPath,
                                "org.freedesktop.DBus.Properties", "PropertiesChanged") < 0) {
    std::abort();
  }
  bool built = false;
  switch (shape) {
    case 0:
    case 1:
      built = appendDictionary(message, entries);
      break;
    case 2:
      built = sd_bus_message_open_container(message, 'v', "a{sv}") >= 0 &&
              appendDictionary(message, entries) && sd_bus_message_close_container(message) >= 0;
      break;
    default:  // not a dictionary of variants: a list of texts
      built = sd_bus_message_append(message, "as", 1, "Metadata") >= 0;
      break;
  }
  // Text that is not UTF-8 cannot be sent: such inputs say nothing.
  if (built && sd_bus_message_seal(message, 1, 0) >= 0 &&
      sd_bus_message_rewind(message, true) >= 0) {
    if (shape == 0) {
      mpris::PlayerProperties properties;
      FUZZ_CHECK(mpris::readPlayerProperties(message, properties));
      const auto expected = expectedProperties(entries);
      FUZZ_CHECK(properties.status == expected.status);
      FUZZ_CHECK(properties.metadata == expected.metadata);
      if (properties.metadata) {
        checkNotification(*properties.metadata, properties.status.value_or(status));
      }
    } else if (shape == 1 || shape == 2) {
      MprisTrack track;
      FUZZ_CHECK(shape == 1 ? mpris::readMetadata(message, track)
                            : mpris::readMetadataVariant(message, track));
      FUZZ_CHECK(track == expectedMetadata(entries));
      checkNotification(track, status);
    } else {
      mpris::PlayerProperties properties;
      FUZZ_CHECK(!mpris::readPlayerProperties(message, properties));
    }
  }
  sd_bus_message_unref(message);
}

// --- mpv's replies -----------------------------------------------------------------------

void checkMpvReplies(std::string_view text) {
  constexpr int kRequest = 1;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto reply = MpvIpcClient::replyIn(line, kRequest);
    if (!reply) {
      continue;
    }
    FUZZ_CHECK(reply->is_object() && reply->contains("request_id"));
    const auto data = MpvIpcClient::dataOf(*reply);
    if (!data) {
      continue;
    }
    FUZZ_CHECK(*data == reply->at("data"));
    if (const auto format = MpvAudioParamsReadings::formatOf(*data)) {
      FUZZ_CHECK(format->first > 0, data->dump());
    }
  }
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzedDataProvider input(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      checkUserInfo(input);
      break;
    case 1:
      checkNextTrackAnswers(rest);
      break;
    case 2:
      checkProperties(input);
      break;
    default:
      checkMpvReplies(rest);
      break;
  }
  return 0;
}
