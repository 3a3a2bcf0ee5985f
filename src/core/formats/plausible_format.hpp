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

/// The standard sample rates, 8 kHz to 768 kHz: what a shared report may name.
inline constexpr double kStandardSampleRates[] = {8000,   11025,  16000,  22050, 32000,  44100,
                                                  48000,  64000,  88200,  96000, 176400, 192000,
                                                  352800, 384000, 705600, 768000};

/// Whether a format from the shared database is one the program acts on: a standard rate and
/// a depth of 8 to 32 bits, or 0 (the rate alone, as a float stream tells it). Anyone may
/// write there, and a prefetched format switches a listener's device before the track plays.
constexpr bool isStandardSharedFormat(double sampleRate, std::int64_t bitDepth) {
  bool standardRate = false;
  for (const double rate : kStandardSampleRates) {
    standardRate = standardRate || sampleRate == rate;
  }
  return standardRate && (bitDepth == 0 || (bitDepth >= 8 && bitDepth <= 32));
}

}  // namespace quorvane
