/*
 * Turns the rate ranges a device offers into a sorted list and picks from that list the rate
 * closest to a wanted one.
 */
#include "audio/sample_rate_rules.hpp"

#include <cmath>
#include <set>

namespace quorvane {

bool isSameRate(double a, double b) {
  return std::abs(a - b) < 1.0;
}

std::vector<double> expandOfferedRates(std::span<const AudioValueRange> ranges) {
  std::set<double> rates;
  for (const auto& range : ranges) {
    if (range.mMinimum == range.mMaximum) {
      rates.insert(range.mMinimum);
      continue;
    }
    // A range of 44100 to 96000 yields 44100, 48000, 88200 and 96000; one that holds no standard
    // rate adds nothing.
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
  // With 44100 and 48000 offered, 46050 is 1950 away from both and gives 44100.
  for (double rate : offeredAscending) {
    // Strictly nearer only: on a tie the earlier, lower rate stays.
    if (std::abs(rate - requested) < std::abs(nearest - requested)) {
      nearest = rate;
    }
  }
  return nearest;
}

}  // namespace quorvane
