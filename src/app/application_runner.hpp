#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/wiring/platform_selection.hpp"

namespace quorvane {

struct RunOptions {
  PlatformChoice platform = PlatformChoice::automatic;
  /// How much faster than the wall clock the simulated desktop's time runs (`sim` only).
  double speed = 1;
  /// End once the demo playlist has played through twice.
  bool once = false;
  /// Play the simulated catalogue in-app (to its end) instead of following the player.
  bool playCatalogue = false;
  /// Play these files, folders and playlists in-app (to the end) instead of following the
  /// player.
  std::vector<std::string> playFiles;
  /// Show the status item and windows when a display is there.
  bool desktopInterface = true;
  /// The MPRIS player to follow ("mpv", "org.mpris.MediaPlayer2.mpv"); none for the
  /// setting's, else the one that plays.
  std::optional<std::string> player;
};

/// Runs the application until SIGINT or SIGTERM (or the end of the demo with `once`),
/// then terminates it. Returns the exit status.
int runApplication(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quorvane
