#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/console.hpp"
#include "ports/music_app.hpp"
#include "ports/playback_reading_source.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// What a look at a resumed player showed.
enum class PlayerLook {
  /// It plays: its stream runs again, or its position moves.
  plays,
  /// It does not, though what it tells says it should by now.
  hangs,
  /// It tells nothing that could show it (no stream seen, no position): taken at its word.
  cannotTell,
  /// The user paused or stopped it meanwhile: it is theirs.
  userTookOver,
};

/// How a player is nudged that does not play again after a switch.
enum class Nudge {
  /// Play sent again.
  playAgain,
  /// Its track played again from its start, the player's own way (see
  /// PlayerCommand::restartTrack).
  restartTrack,
};

/// How a player's resume after a switch went.
struct ResumeOutcome {
  /// Whether it played again (or could not tell otherwise).
  bool playedAgain = true;
  /// How many nudges it took.
  int nudges = 0;
  /// The nudge after which it played, where one did.
  std::optional<Nudge> nudgeThatWorked;
};

/// Makes sure a player resumed after a switch really plays again. Within `kPlayBound` of each
/// step it must show that it plays: its position moves, or, where it tells none, its stream
/// in the sound server runs again. One that does not is nudged, a step at a time, each said
/// on the console: Play again, then its track played again from its start (the player's own
/// way), up to `kMostNudges`; a player that needed the restart before is restarted at once.
/// One that still does not is left as it is. The watch runs on the user-initiated queue; the
/// player is held only weakly, never while it answers.
class ResumeConfirmation {
 public:
  static constexpr Duration kPlayBound = std::chrono::milliseconds(800);
  static constexpr Duration kLookInterval = std::chrono::milliseconds(100);
  /// How far the position must move to count as playing.
  static constexpr Duration kMoved = std::chrono::milliseconds(150);
  static constexpr int kMostNudges = 3;

  struct Watched {
    std::weak_ptr<MusicApp> player;
    /// The player's stream; none where it is not seen.
    std::shared_ptr<PlaybackReadingSource> stream;
    std::shared_ptr<Console> console;
    /// Names the track in the console's lines ("\"Title\" [key]").
    std::string named;
    /// When the player was paused for the switch: its stream stopped after that.
    std::chrono::system_clock::time_point pausedAt;
    /// Whether the user paused or stopped the player since it was resumed; asked on the
    /// user-initiated queue.
    std::function<bool()> userTookOver;
    /// The nudge to try first: the one that worked for the player last.
    Nudge firstNudge = Nudge::playAgain;
  };

  /// Confirms the resume just sent; goes on, and ends, on the user-initiated queue.
  static Task<ResumeOutcome> confirm(Scheduler& scheduler, Watched watched);

  /// Whether what was seen shows a player that plays: its position moved `kMoved` or more
  /// since the first look, where it tells one; else its stream ran again since it stopped
  /// for the switch.
  static PlayerLook lookAt(const StreamActivity& activity,
                           const std::optional<std::chrono::microseconds>& firstPosition,
                           const std::optional<std::chrono::microseconds>& position);

 private:
  /// The nudge at `step` (from 0) of a ladder that starts with `first`.
  static Nudge nudgeAt(Nudge first, int step);
  /// Watches the player for `kPlayBound`, or until it shows it plays.
  static Task<PlayerLook> watch(Scheduler& scheduler, const Watched& watched);
  /// The player's position, where it tells it; on the executor the task runs on.
  static Task<std::optional<std::chrono::microseconds>> positionOf(
      const std::weak_ptr<MusicApp>& player);
  /// Sends `command`, and goes on once it was answered.
  static Task<void> send(const std::weak_ptr<MusicApp>& player, PlayerCommand command);
};

}  // namespace quorvane
