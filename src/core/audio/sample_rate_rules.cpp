/*
 * Works out which rate and bit depth to ask of a device from what it offers and runs at. The
 * functions keep no state between calls. expandOfferedRates returns its rates ascending, the order
 * nearestOfferedRate needs for its tie rule, and depthToSet reads every depth through
 * integerBitsOf, so float formats count as 0 bits.
 */
#include "core/audio/sample_rate_rules.hpp"

#include <cmath>
#include <set>

namespace quorvane {

bool isSameRate(double a, double b) {
  return std::abs(a - b) < 1.0;
}

std::vector<double> expandOfferedRates(std::span<const AudioValueRange> ranges) {
  std::set<double> rates;
  for (const auto& range : ranges) {
    // Equal ends name one exact rate, kept even if it isn't a standard one. A range from 44100 to
    // 96000 gives 44100, 48000, 88200 and 96000.
    if (range.mMinimum == range.mMaximum) {
      rates.insert(range.mMinimum);
      continue;
    }
    for (double standard : standardSampleRates) {
      if (range.mMinimum <= standard && standard <= range.mMaximum) {
        rates.insert(standard);
      }
    }
  }
  return {rates.begin(), rates.end()};
}

double nearestOfferedRate(std::span<const double> offeredAscending, double requested) {
  if (offeredAscending.empty()) {
    return requested;
  }
  double nearest = offeredAscending.front();
  for (double rate : offeredAscending) {
    // Strictly nearer only: on a tie the earlier, lower rate stays.
    if (std::abs(rate - requested) < std::abs(nearest - requested)) {
      nearest = rate;
    }
  }
  return nearest;
}

std::uint32_t integerBitsOf(const AudioStreamBasicDescription& format) {
  return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 ? 0 : format.mBitsPerChannel;
}

std::optional<std::uint32_t> depthToSet(const std::optional<AudioStreamBasicDescription>& current,
                                        std::span<const AudioStreamRangedDescription> available,
                                        std::uint32_t wanted, BitDepthChanges changes) {
  if (wanted == 0) {
    return std::nullopt;
  }
  // An unreadable or float format counts as 0, which can't satisfy the nonzero wanted depth.
  const std::uint32_t running = current ? integerBitsOf(*current) : 0;
  if (running == wanted || (changes == BitDepthChanges::widenOnly && running > wanted)) {
    return std::nullopt;
  }
  if (available.empty()) {
    return wanted;
  }
  std::optional<std::uint32_t> chosen;
  for (const auto& offered : available) {
    const std::uint32_t bits = integerBitsOf(offered.mFormat);
    const bool fits = bits == wanted || (changes == BitDepthChanges::widenOnly && bits > wanted);
    // The narrowest fit wins in whatever order formats come: for 16 wanted and 32 and 24 offered,
    // widenOnly gives 24.
    if (fits && (!chosen || bits < *chosen)) {
      chosen = bits;
    }
  }
  return chosen;
}

}  // namespace quorvane
