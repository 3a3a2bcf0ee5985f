#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/subcommands.hpp"
#include "platform/interface_toolkit.hpp"
#include "platform/platform.hpp"
#include "platform/run_loop.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/scheduler.hpp"

// The one place outside the tests that names adapters: everything else in the program sees
// the ports only.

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

/// The adapters chosen for a run, on its run loop's scheduler.
struct SelectedPlatform {
  /// Every adapter but the interface toolkit, which comes with the run loop.
  Platform platform;
  /// What the run's first line names, one "part=adapter" each.
  std::vector<std::string> choices;
  /// Starts the simulated player on the demo playlist.
  std::function<void()> playDemo;
  /// The demo has played through and the time to wind down has passed.
  std::function<bool()> demoFinished;
};

/// The loop for a run: virtual time `speed` times the wall clock for the simulated desktop,
/// real threads otherwise; with the desktop's interface when a display is there and
/// `desktopInterface` asks for it.
std::unique_ptr<RunLoop> makeRunLoop(PlatformChoice choice, double speed, bool desktopInterface);

/// The adapters of `choice`, built on `scheduler`.
SelectedPlatform selectPlatform(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler);

/// The interface toolkit that `loop` shows; where it shows none, the terminal's: alerts go to
/// standard error, and a request to terminate (a forced update refused) quits the loop.
std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop);

/// What the terminal commands work on: the user's settings file and the simulated output
/// device on `scheduler`; what the device and its controller print and log is recorded, not
/// shown.
SubcommandContext makeSubcommandContext(ManualScheduler& scheduler);

}  // namespace quorvane
