#include "adapters/linux/mpris/mpris_commands.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include <systemd/sd-bus.h>

#include "adapters/linux/mpris/mpris_messages.hpp"

namespace quorvane {
namespace {

constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;
/// How long a rewind waits at most for the player to report it.
constexpr auto kRewindWait = std::chrono::milliseconds(500);
/// A position within this much of the start counts as the start (players report a little
/// after a seek, or slightly below zero).
constexpr std::int64_t kStartMicroseconds = 50'000;

/// The message of a failed call.
std::string failureText(const sd_bus_error& error, int result) {
  if (error.message != nullptr) {
    return error.message;
  }
  return std::generic_category().message(-result);
}

/// Frees what a call left.
struct CallResult {
  sd_bus_error error{};  // as SD_BUS_ERROR_NULL
  sd_bus_message* reply = nullptr;
  int status = 0;
  CallResult() = default;
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;
  ~CallResult() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
};

/// Calls `method` of the player interface with the arguments `append` adds, answered into
/// `result` within this program's time-out (sd-bus's own is 25 s: a player that hangs would
/// hold the switch that long).
template <typename Append>
void callPlayer(sd_bus* bus, const std::string& owner, const char* method, CallResult& result,
                Append append) {
  sd_bus_message* call = nullptr;
  result.status = sd_bus_message_new_method_call(bus, &call, owner.c_str(), mpris::kObjectPath,
                                                 mpris::kPlayerInterface, method);
  if (result.status >= 0) {
    result.status = append(call);
  }
  if (result.status >= 0) {
    result.status = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &result.error, &result.reply);
  }
  sd_bus_message_unref(call);
}

/// Reads one property of the player interface (or of `interface`) into `result`, answered
/// within `timeoutMicroseconds`.
void getProperty(sd_bus* bus, const std::string& owner, const char* property, CallResult& result,
                 const char* interface = mpris::kPlayerInterface,
                 std::uint64_t timeoutMicroseconds = kCallTimeoutMicroseconds) {
  sd_bus_message* call = nullptr;
  result.status = sd_bus_message_new_method_call(bus, &call, owner.c_str(), mpris::kObjectPath,
                                                 "org.freedesktop.DBus.Properties", "Get");
  if (result.status >= 0) {
    result.status = sd_bus_message_append(call, "ss", interface, property);
  }
  if (result.status >= 0) {
    result.status = sd_bus_call(bus, call, timeoutMicroseconds, &result.error, &result.reply);
  }
  sd_bus_message_unref(call);
}

std::optional<MprisTrack> metadataOf(sd_bus* bus, const std::string& owner) {
  CallResult got;
  getProperty(bus, owner, "Metadata", got);
  MprisTrack track;
  if (got.status < 0 || !mpris::readMetadataVariant(got.reply, track)) {
    return std::nullopt;
  }
  return track;
}

/// The player's position, answered within `timeoutMicroseconds`.
std::optional<std::int64_t> positionOf(
    sd_bus* bus, const std::string& owner,
    std::uint64_t timeoutMicroseconds = kCallTimeoutMicroseconds) {
  CallResult got;
  getProperty(bus, owner, "Position", got, mpris::kPlayerInterface, timeoutMicroseconds);
  std::int64_t position = 0;
  if (got.status < 0 || sd_bus_message_read(got.reply, "v", "x", &position) < 0) {
    return std::nullopt;
  }
  return position;
}

/// The track ids of the player's track list, in its order; none where it offers no list.
std::optional<std::vector<std::string>> trackListOf(sd_bus* bus, const std::string& owner) {
  CallResult got;
  getProperty(bus, owner, "Tracks", got, mpris::kTrackListInterface);
  if (got.status < 0 || sd_bus_message_enter_container(got.reply, 'v', "ao") <= 0 ||
      sd_bus_message_enter_container(got.reply, 'a', "o") <= 0) {
    return std::nullopt;
  }
  std::vector<std::string> tracks;
  const char* path = nullptr;
  while (sd_bus_message_read_basic(got.reply, 'o', &path) > 0) {
    tracks.emplace_back(path);
  }
  return tracks;
}

/// The metadata of the track `trackId` of the player's track list.
std::optional<MprisTrack> trackListMetadata(sd_bus* bus, const std::string& owner,
                                            const std::string& trackId) {
  CallResult result;
  sd_bus_message* call = nullptr;
  result.status = sd_bus_message_new_method_call(bus, &call, owner.c_str(), mpris::kObjectPath,
                                                 mpris::kTrackListInterface, "GetTracksMetadata");
  if (result.status >= 0) {
    result.status = sd_bus_message_append(call, "ao", 1, trackId.c_str());
  }
  if (result.status >= 0) {
    result.status = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &result.error, &result.reply);
  }
  sd_bus_message_unref(call);
  MprisTrack track;
  if (result.status < 0 || sd_bus_message_enter_container(result.reply, 'a', "a{sv}") <= 0 ||
      !mpris::readMetadata(result.reply, track)) {
    return std::nullopt;
  }
  return track;
}

int onSeeked(sd_bus_message* /*message*/, void* data, sd_bus_error* /*error*/) {
  *static_cast<bool*>(data) = true;
  return 0;
}

/// Whether `path` is a valid D-Bus object path, which `SetPosition` takes.
bool isObjectPath(const std::string& path) {
  return sd_bus_object_path_is_valid(path.c_str()) != 0;
}

}  // namespace

MprisCommands::~MprisCommands() {
  sd_bus_flush_close_unref(bus_);
}

sd_bus* MprisCommands::bus() {
  if (bus_ == nullptr && sd_bus_open_user(&bus_) < 0) {
    bus_ = nullptr;
  }
  return bus_;
}

std::optional<std::string> MprisCommands::call(const std::string& owner, const char* method) {
  std::lock_guard lock(mutex_);
  sd_bus* connection = bus();
  if (connection == nullptr) {
    return "no session bus";
  }
  CallResult result;
  callPlayer(connection, owner, method, result, [](sd_bus_message* /*call*/) { return 0; });
  if (result.status < 0) {
    return failureText(result.error, result.status);
  }
  return std::nullopt;
}

std::optional<std::string> MprisCommands::pauseAndRewind(const std::string& owner) {
  if (auto failure = call(owner, "Pause")) {
    return failure;
  }
  std::lock_guard lock(mutex_);
  sd_bus* connection = bus();
  const auto track = metadataOf(connection, owner);
  bool seeked = false;
  sd_bus_slot* seekedSlot = nullptr;
  sd_bus_match_signal(connection, &seekedSlot, owner.c_str(), mpris::kObjectPath,
                      mpris::kPlayerInterface, "Seeked", &onSeeked, &seeked);
  CallResult result;
  if (track && track->trackId && isObjectPath(*track->trackId)) {
    callPlayer(connection, owner, "SetPosition", result, [&](sd_bus_message* call) {
      return sd_bus_message_append(call, "ox", track->trackId->c_str(), std::int64_t{0});
    });
  } else {
    // No track id to name: back by the position it reports.
    const std::int64_t position = positionOf(connection, owner).value_or(0);
    callPlayer(connection, owner, "Seek", result,
               [&](sd_bus_message* call) { return sd_bus_message_append(call, "x", -position); });
  }
  std::optional<std::string> failure;
  if (result.status < 0) {
    failure = failureText(result.error, result.status);
  } else {
    // Each question of the position within what is left of the wait: a player slow to answer
    // does not stretch it.
    const auto deadline = std::chrono::steady_clock::now() + kRewindWait;
    processUntil(
        [&] {
          if (seeked) {
            return true;
          }
          const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
              deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            return false;  // the wait is over: no more questions
          }
          const auto position =
              positionOf(connection, owner, static_cast<std::uint64_t>(left.count()));
          return position && *position <= kStartMicroseconds;
        },
        kRewindWait);
  }
  sd_bus_slot_unref(seekedSlot);
  return failure;
}

std::optional<std::string> MprisCommands::title(const std::string& owner) {
  std::lock_guard lock(mutex_);
  sd_bus* connection = bus();
  if (connection == nullptr) {
    return std::nullopt;
  }
  const auto track = metadataOf(connection, owner);
  return track ? track->title : std::nullopt;
}

std::optional<MprisTrack> MprisCommands::nextInTrackList(const std::string& owner) {
  std::lock_guard lock(mutex_);
  sd_bus* connection = bus();
  if (connection == nullptr) {
    return std::nullopt;
  }
  const auto current = metadataOf(connection, owner);
  const auto tracks = current && current->trackId ? trackListOf(connection, owner) : std::nullopt;
  if (!tracks) {
    return std::nullopt;
  }
  const auto here = std::find(tracks->begin(), tracks->end(), *current->trackId);
  if (here == tracks->end() || std::next(here) == tracks->end() ||
      !isObjectPath(*std::next(here))) {
    return std::nullopt;
  }
  auto next = trackListMetadata(connection, owner, *std::next(here));
  if (next && !next->trackId) {
    next->trackId = *std::next(here);
  }
  return next && next->namesATrack() ? next : std::nullopt;
}

void MprisCommands::processUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    if (done()) {
      return;
    }
    sd_bus_wait(bus_, 10'000);  // then ask again
  }
}

}  // namespace quorvane
