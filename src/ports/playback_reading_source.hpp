#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

/// A format that a source of the player's real playback says it played at a moment.
struct PlaybackReading {
  std::chrono::system_clock::time_point date;
  double sampleRate = 0;
  std::int64_t bitDepth = 0;
  /// Names the source in the detection's timeline ("FILE", "PipeWire", "mpv").
  std::string source;
  /// The track's own truth (its file's header), which decides over what decoders report.
  bool authoritative = false;
  /// The format as it stood when asked, not a change seen at `date`: it may still be the
  /// previous track's.
  bool standing = false;

  bool operator==(const PlaybackReading&) const = default;
};

/// A source of readings beside the system's log store. Asked on a background queue.
class PlaybackReadingSource {
 public:
  PlaybackReadingSource() = default;
  PlaybackReadingSource(const PlaybackReadingSource&) = delete;
  PlaybackReadingSource& operator=(const PlaybackReadingSource&) = delete;
  virtual ~PlaybackReadingSource() = default;

  /// What it read of the track being played from `since` up to `until`; `location` is the
  /// track's local file where it is one.
  [[nodiscard]] virtual std::vector<PlaybackReading> readings(
      const std::optional<std::string>& location, std::chrono::system_clock::time_point since,
      std::chrono::system_clock::time_point until) = 0;
};

}  // namespace quorvane
