#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/linux/mpris/mpris_track.hpp"

struct sd_bus;

namespace quorvane {

/// Method calls to a player, made on the calling thread over a session-bus connection of
/// their own (the bus thread only watches), one call at a time.
class MprisCommands {
 public:
  MprisCommands() = default;
  ~MprisCommands();
  MprisCommands(const MprisCommands&) = delete;
  MprisCommands& operator=(const MprisCommands&) = delete;

  /// Calls a method of the player interface without arguments (Play, Pause, PlayPause,
  /// Next, Previous) on `owner`; the error's text when it failed.
  std::optional<std::string> call(const std::string& owner, const char* method);
  /// Pauses the player and moves it to the start of its track; returns once the player
  /// reports the move (its `Seeked` signal, or a position at the start), or after a short
  /// wait. The error's text when it failed.
  std::optional<std::string> pauseAndRewind(const std::string& owner);
  /// The title of the track the player has; none when it has none or did not answer.
  std::optional<std::string> title(const std::string& owner);
  /// The track after the current one in the player's track list, where it offers one (the
  /// TrackList interface); none at the end, or where it offers none.
  std::optional<MprisTrack> nextInTrackList(const std::string& owner);

 private:
  /// The connection, opened on first use; none without a session bus.
  sd_bus* bus();
  /// Processes what the bus has until `done()` or `limit` has passed.
  void processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  std::mutex mutex_;
  sd_bus* bus_ = nullptr;
};

}  // namespace quorvane
