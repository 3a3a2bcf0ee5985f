#pragma once

#include <array>
#include <span>
#include <vector>

#include "ports/audio_hardware.hpp"

namespace quorvane {

/// The rates a continuous range offered by a device expands to.
// NOLINTNEXTLINE(readability-identifier-naming): the name every caller knows it by.
inline constexpr std::array<double, 8> standardSampleRates = {44100,  48000,  88200,  96000,
                                                              176400, 192000, 352800, 384000};

/// Two rates are the same when they differ by less than 1.0 Hz.
bool isSameRate(double a, double b);

/// The offered rates, ascending and without repeats: a single-value range as it is, a
/// continuous range as the standard rates inside it (both ends included).
std::vector<double> expandOfferedRates(std::span<const AudioValueRange> ranges);

/// The offered rate nearest to `requested`, the lower one on a tie; `requested` itself when
/// nothing is offered.
double nearestOfferedRate(std::span<const double> offeredAscending, double requested);

}  // namespace quorvane
