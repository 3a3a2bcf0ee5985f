#pragma once

#include <string>

#include "app/wiring/platform_selection.hpp"

// The simulated desktop installed into a run's platform: a demo, sealed from the user's own
// state.

namespace quorvane {

/// The simulated device and player with the demo playlist; returns what the first line says
/// of the audio and of the player.
std::pair<std::string, std::string> addDemoDesktop(SelectedPlatform& selected,
                                                   PlatformChoice choice);

/// Settings read from the user's file but never written, and a switch history and shared
/// database in memory; returns what the first line says of the database.
std::string addDemoState(SelectedPlatform& selected);

}  // namespace quorvane
