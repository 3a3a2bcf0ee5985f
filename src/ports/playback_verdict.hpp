#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/publisher.hpp"

namespace quorvane {

/// Whether the followed player's music reaches the output device untouched.
struct PlaybackVerdict {
  /// Empty when bit-perfect; else each reason that applies, in words ("resampled 44.1 → 48
  /// kHz", "volume applied (−6.0 dB)", "mixed with 2 other streams", "bit depth reduced 24 →
  /// 16", "no stream from the player", "not playing").
  std::vector<std::string> reasons;

  [[nodiscard]] bool bitPerfect() const { return reasons.empty(); }
  /// "bit-perfect", or the reasons joined by "; ".
  [[nodiscard]] std::string text() const {
    if (reasons.empty()) {
      return "bit-perfect";
    }
    std::string joined;
    for (const auto& reason : reasons) {
      joined += (joined.empty() ? "" : "; ") + reason;
    }
    return joined;
  }
  bool operator==(const PlaybackVerdict&) const = default;
};

/// The format of the track playing now as the follower knows it; 0 where not known.
struct KnownTrackFormat {
  double sampleRate = 0;
  std::uint32_t bitDepth = 0;

  bool operator==(const KnownTrackFormat&) const = default;
};

/// Where the verdict on the followed player's playback comes from.
class PlaybackVerdictSource {
 public:
  PlaybackVerdictSource() = default;
  PlaybackVerdictSource(const PlaybackVerdictSource&) = delete;
  PlaybackVerdictSource& operator=(const PlaybackVerdictSource&) = delete;
  virtual ~PlaybackVerdictSource() = default;

  /// The verdict now; none before the audio graph was first seen. From any thread.
  [[nodiscard]] virtual std::optional<PlaybackVerdict> currentVerdict() const = 0;
  /// The verdict now on subscription, then each new one, on the main executor.
  [[nodiscard]] virtual Publisher<std::optional<PlaybackVerdict>> verdicts() const = 0;

  /// The format of the track playing now as the follower knows it (0 where not known): what
  /// its music must keep on the way, and what tells a player that resamples it itself. On
  /// the main executor, at each change of track and whenever more is known.
  virtual void trackFormatIs(double sampleRate, std::uint32_t bitDepth) = 0;
  /// What `trackFormatIs` told last (nothing known before). On the main executor.
  [[nodiscard]] virtual KnownTrackFormat trackFormat() const = 0;
  /// The player did not play again after a switch, though it was nudged (until the next
  /// track): the verdict says so rather than "not playing". On the main executor.
  virtual void playerStalled() = 0;
};

}  // namespace quorvane
