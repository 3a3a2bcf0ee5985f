#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvane {

/// A track format with where it came from and how much it is trusted.
struct DetectedFormat {
  /// From the cache or the same album.
  static constexpr int kInferredPriority = 1;
  /// Read from what the player wrote while decoding.
  static constexpr int kLoggedPriority = 10;
  /// The track's own header: the truth that decoders' reports only approach.
  static constexpr int kTracksOwnPriority = 20;

  double sampleRate = 0;
  std::int64_t bitDepth = 0;
  int priority = 0;
  std::chrono::system_clock::time_point date;
  std::string source;

  bool operator==(const DetectedFormat&) const = default;
};

}  // namespace quorvane
