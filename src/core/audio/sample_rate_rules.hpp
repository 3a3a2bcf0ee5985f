#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/settings/device_settings.hpp"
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

/// The integer sample size a device's format carries; 0 for floats (which hold no integer
/// depth) and for a depth not known.
std::uint32_t integerBitsOf(const AudioStreamBasicDescription& format);

/// The bit depth to set for a track of `wanted` bits on a device now at `current` (none
/// where it cannot be read) that can be set to the formats in `available` (empty where the
/// device does not say, as if it took every depth); none where the device serves the track
/// already, or cannot take a depth that would.
///   exact:      the track's depth, unless the device runs at it.
///   widenOnly:  unless the device runs integer samples at least as wide, the track's depth
///               where offered, else the narrowest offered integer depth wider than it.
std::optional<std::uint32_t> depthToSet(const std::optional<AudioStreamBasicDescription>& current,
                                        std::span<const AudioStreamRangedDescription> available,
                                        std::uint32_t wanted, BitDepthChanges changes);

}  // namespace quorvane
