#pragma once

#include <vector>

#include "adapters/sim/simulated_music_app.hpp"

namespace quorvane {

/// A dozen short tracks on three albums in three formats: what the simulated player plays
/// when no real player is around.
std::vector<SimulatedTrack> demoPlaylist();

}  // namespace quorvane
