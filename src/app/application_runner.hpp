#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/sim/simulated_audio_hardware.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Which adapters the program runs on.
enum class PlatformChoice {
  /// Real adapters where their service answers, simulated ones elsewhere.
  automatic,
  /// The desktop's real services only.
  linux,
  /// The built-in simulated desktop: a player with a demo playlist, a device, a log store.
  sim,
};

std::optional<PlatformChoice> parsePlatformChoice(std::string_view text);

struct RunOptions {
  PlatformChoice platform = PlatformChoice::automatic;
  /// How much faster than the wall clock the simulated desktop's time runs (`sim` only).
  double speed = 1;
  /// End once the demo playlist has played through twice.
  bool once = false;
  /// Play the simulated catalogue in-app (to its end) instead of following the player.
  bool playCatalogue = false;
  /// Show the status item and windows when a display is there.
  bool desktopInterface = true;
};

/// The simulated desktop's output device: a USB DAC offering the usual rates from 44.1 to
/// 192 kHz, at 44.1 kHz / 16 bit, confirming rate changes after 120 ms.
std::shared_ptr<SimulatedAudioHardware> makeSimulatedOutput(Scheduler& scheduler);

/// Runs the application until SIGINT or SIGTERM (or the end of the demo with `once`),
/// then terminates it. Returns the exit status.
int runApplication(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quorvane
