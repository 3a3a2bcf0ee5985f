#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "ports/playback_verdict.hpp"

namespace quorvane {

/// Whether what a player plays reaches the device untouched, read from the audio graph and
/// judged at the device behind any virtual sinks (each named as a reason: "through
/// Equaliser (filter)"): its output stream at the device's running rate, no volume applied
/// to the samples on the way, no other running stream mixed in on the way, and a device
/// sample format that holds the track's bits.
struct BitPerfectVerdict : PlaybackVerdict {
  /// The verdict on the streams of `player` in `state` (see isPlayersStream). `trackBits` is
  /// the bit depth of the track itself where known (0 where not): its bits must survive the
  /// sink's format.
  static BitPerfectVerdict of(const GraphState& state, const PlayerOrigin& player,
                              std::uint32_t trackBits);
};

}  // namespace quorvane
