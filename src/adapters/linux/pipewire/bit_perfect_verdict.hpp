#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "ports/playback_verdict.hpp"

namespace quorvane {

/// Whether what a player plays reaches the device untouched, read from the audio graph and
/// judged at the device behind any virtual sinks (each named as a reason: "through
/// Equaliser (filter)"): its output stream at the track's rate (a player may resample it
/// itself) and at the device's running rate, no volume applied to the samples on the way, no
/// other running stream mixed in on the way, and a device sample format that holds the
/// track's bits.
struct BitPerfectVerdict : PlaybackVerdict {
  /// The track's format where the follower knows it: 0 for what it does not know.
  using Track = KnownTrackFormat;

  /// The verdict on the streams of `player` in `state` (see isPlayersStream) playing `track`:
  /// its rate must reach the device, and its bits survive the sink's format.
  static BitPerfectVerdict of(const GraphState& state, const PlayerOrigin& player, Track track);
};

}  // namespace quorvane
