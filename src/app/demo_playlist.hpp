#pragma once

#include <vector>

#include "platform/music_player.hpp"
#include "platform/sim/simulated_music_app.hpp"

namespace quorvane {

/// A dozen short tracks on three albums in three formats: what the simulated player plays
/// when no real player is around.
std::vector<SimulatedTrack> demoPlaylist();

/// Five songs with different audio variants: what the simulated in-app player plays.
std::vector<Song> demoCatalogue();

}  // namespace quorvane
