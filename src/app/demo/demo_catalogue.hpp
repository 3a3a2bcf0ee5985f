#pragma once

#include <vector>

#include "ports/music_player.hpp"

namespace quorvane {

/// Five songs with different audio variants: what the simulated in-app player plays.
std::vector<Song> demoCatalogue();

}  // namespace quorvane
