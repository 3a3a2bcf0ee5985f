#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform.hpp"
#include "core/playback/song_files.hpp"
#include "ports/interface_toolkit.hpp"
#include "ports/run_loop.hpp"
#include "runtime/scheduler.hpp"

// The choice of adapters for a run: the desktop's (app/wiring/) or the demo's (app/demo/).
// The wiring's sources and the demo are the one place outside the tests that names adapters;
// the wiring's headers, this one among them, show none: everything else in the program sees
// the ports only.

namespace quorvane {

/// The desktop's audio graph as the composition root holds it from start to end: connected
/// once (connectDesktopAudio), then handed to the selection. What it is made of is the
/// wiring's own.
struct DesktopAudio;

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

/// The adapters chosen for a run, on its run loop's scheduler, owned here: they go in the
/// order of `releaseInOrder()`, at the latest with this object, which the run lets go before
/// its run loop and toolkit.
struct SelectedPlatform {
  SelectedPlatform() = default;
  ~SelectedPlatform();
  SelectedPlatform(const SelectedPlatform&) = delete;
  SelectedPlatform& operator=(const SelectedPlatform&) = delete;
  SelectedPlatform(SelectedPlatform&&) = default;
  SelectedPlatform& operator=(SelectedPlatform&&) = default;

  /// Lets go of the adapters, each thread of theirs ending with it: first what runs beside
  /// them, then what plays and what tells what plays (libmpv, the session bus), then the
  /// audio hardware and the audio graph it is on (PipeWire's thread), then the stores and the
  /// web, and last the console and the log, which the others may still use as they go.
  /// The components built on the adapters (`shared()`) and the installed platform must have
  /// let go of them before. Doing it again does nothing.
  void releaseInOrder();
  /// Hands the real device back (`releaseDevice`), once: the run does it as it ends, and
  /// `releaseInOrder()` on any other way out (an early return, an exception), so that no exit
  /// leaves the clock forced.
  void giveBackDevice();

  /// Every adapter but the interface toolkit, which comes with the run loop.
  Platform platform;
  /// What the run's first line says of each part, in words ("audio simulated").
  std::vector<std::string> descriptions;
  /// The player or the audio is simulated: a demo, sealed from the user's own state. Its
  /// settings and shared database are in memory, whatever the environment configures; of
  /// the user's settings it only reads the choices it honours, and it writes nothing back.
  bool demo = false;
  /// Starts the simulated player on the demo playlist.
  std::function<void()> playDemo;
  /// The demo has played through and the time to wind down has passed; empty where the run
  /// is no demo.
  std::function<bool()> demoFinished;
  /// Hands the real device back to the system's own choice of rate as the program ends:
  /// a rate forced on the audio graph would outlive the program. Empty for a demo.
  std::function<void()> releaseDevice;
  /// Why the in-app player cannot play files, where it was asked to and cannot.
  std::optional<std::string> filePlayerProblem;
  /// What runs beside the adapters for the whole run (the bit-perfect watch), kept here.
  std::vector<std::shared_ptr<void>> companions;
  /// The desktop's audio graph the adapters are on; none on the simulated desktop.
  std::shared_ptr<DesktopAudio> desktopAudio;
};

/// The loop for a run: virtual time `speed` times the wall clock for the simulated desktop,
/// real threads otherwise; with the desktop's interface when a display is there and
/// `desktopInterface` asks for it.
std::unique_ptr<RunLoop> makeRunLoop(PlatformChoice choice, double speed, bool desktopInterface);

/// The adapters of `choice`, built on `scheduler`: on the real device of `desktopAudio` where
/// there is one, following the desktop's MPRIS `player` (none: the setting's, else the one
/// that plays), else a demo on the simulated desktop.
/// With `songFiles`, the in-app player plays them on the real device (mpv); without, it has
/// nothing to play outside the demo.
SelectedPlatform selectPlatform(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler,
                                const std::shared_ptr<DesktopAudio>& desktopAudio,
                                const std::optional<std::string>& player,
                                std::shared_ptr<SongFiles> songFiles = nullptr);

/// The interface toolkit that `loop` shows; where it shows none, the terminal's: alerts go to
/// standard error, and a request to terminate (a forced update refused) quits the loop.
std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop);

}  // namespace quorvane
