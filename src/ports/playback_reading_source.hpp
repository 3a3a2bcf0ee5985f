#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

/// A format that a source of the player's real playback says it played at a moment.
struct PlaybackReading {
  /// What a reading is of, from the nearest to the track.
  enum class Origin {
    /// The track's own file header: its truth, which decides over what decoders report.
    fileHeader,
    /// What the player's decoder puts out: its rate is the track's.
    decoder,
    /// The player's output stream, after any resampling of the player's own.
    outputStream,
  };

  std::chrono::system_clock::time_point date;
  double sampleRate = 0;
  std::int64_t bitDepth = 0;
  /// Names the source in the detection's timeline ("FILE", "PipeWire", "mpv").
  std::string source;
  Origin origin = Origin::decoder;
  /// The format as it stood when asked, not a change seen at `date`: it may still be the
  /// previous track's, and teaches nothing.
  bool standing = false;
  /// Whether `bitDepth` is the track's: a decoder's or a stream's sample format is its own
  /// choice (float, or 32 bits for 24), which teaches a rate and no depth.
  bool tellsDepth = true;

  bool operator==(const PlaybackReading&) const = default;
};

/// When the player's music stopped and ran again, as its stream in the sound server shows it.
struct StreamActivity {
  /// When its stream stopped running (its last sound), where it did.
  std::optional<std::chrono::system_clock::time_point> stopped;
  /// When it ran again after that (its first sound), where it did.
  std::optional<std::chrono::system_clock::time_point> resumed;

  bool operator==(const StreamActivity&) const = default;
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

  /// When the player's stream first stopped running from `since` on, and when it ran again
  /// after that; empty where the source does not see streams run.
  [[nodiscard]] virtual StreamActivity activitySince(
      std::chrono::system_clock::time_point /*since*/) {
    return {};
  }
};

}  // namespace quorvane
