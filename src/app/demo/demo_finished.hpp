#pragma once

#include <chrono>

#include "adapters/sim/simulated_music_app.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// How long the simulated desktop goes on after the demo's last track, so that its
/// detection and learning finish.
inline constexpr Duration kDemoWindDown = std::chrono::seconds(8);

/// The demo has played through on `music` and the time to wind down has passed.
bool demoFinished(const SimulatedMusicApp& music, const Scheduler& scheduler);

}  // namespace quorvane
