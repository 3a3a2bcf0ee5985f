#pragma once

#include <cstdint>

namespace quorvane {

/// The bounds of a format that a device can run at. Formats read from outside (the stored
/// cache, the shared database) beyond them are unreadable, so that no absurd value becomes
/// a cache hit or outranks a real detection.
inline constexpr double kLowestPlausibleSampleRate = 1;
inline constexpr double kHighestPlausibleSampleRate = 10'000'000;
inline constexpr std::int64_t kHighestPlausibleBitDepth = 64;

/// A finite rate of 1 Hz to 10 MHz and a depth of 0 (not known) to 64 bits.
constexpr bool isPlausibleFormat(double sampleRate, std::int64_t bitDepth) {
  // NaN fails both comparisons.
  return sampleRate >= kLowestPlausibleSampleRate && sampleRate <= kHighestPlausibleSampleRate &&
         bitDepth >= 0 && bitDepth <= kHighestPlausibleBitDepth;
}

}  // namespace quorvane
