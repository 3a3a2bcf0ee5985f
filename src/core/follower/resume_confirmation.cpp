/*
 * Checks that a player really plays after a switch and nudges it when it does not. confirm()
 * alternates between watching for a bounded time and sending one command, until the player plays,
 * the user takes over, nothing can be told or the nudges run out. Each look judges by the player's
 * position where it tells one, and by the activity of its stream otherwise. The player is held
 * weakly and locked only while a question or command is handed to it.
 */
#include "core/follower/resume_confirmation.hpp"

#include <utility>

#include "runtime/one_shot_continuation.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"

namespace quorvane {

// The position overrides the stream when both are there: a stream that resumed while the position
// stood still counts as hanging.
PlayerLook ResumeConfirmation::lookAt(const StreamActivity& activity,
                                      const std::optional<std::chrono::microseconds>& firstPosition,
                                      const std::optional<std::chrono::microseconds>& position) {
  if (position) {
    // Its position tells best: a stream may run a moment and stall (GStreamer's after a
    // switch of the device's format).
    return firstPosition && *position - *firstPosition >= kMoved ? PlayerLook::plays
                                                                 : PlayerLook::hangs;
  }
  if (activity.resumed) {
    return PlayerLook::plays;
  }
  // A stream seen to stop should be seen to run again by now.
  return activity.stopped ? PlayerLook::hangs : PlayerLook::cannotTell;
}

// `watched` is taken by value so that it lives in the coroutine across its suspensions; the
// scheduler is a reference and must outlive the task.
Task<ResumeOutcome> ResumeConfirmation::confirm(Scheduler& scheduler, Watched watched) {
  co_await resumeOn(scheduler.userInitiated());
  ResumeOutcome outcome;
  const auto say = [&watched](const std::string& what) {
    if (watched.console) {
      watched.console->line("[Resume] " + watched.named + " " + what);
    }
  };
  for (;; ++outcome.nudges) {
    const PlayerLook look = co_await watch(scheduler, watched);
    // Only a hang earns a nudge. A look that cannot tell, or a user who took over, ends the check
    // without touching the player.
    if (look != PlayerLook::hangs) {
      if (outcome.nudges > 0 && look == PlayerLook::plays) {
        say("plays again");
        // The count already includes the nudge that worked, so its step is one less: after two
        // nudges it was step 1.
        outcome.nudgeThatWorked = nudgeAt(watched.firstNudge, outcome.nudges - 1);
      }
      co_return outcome;
    }
    // Tested after the watch, so the last nudge also gets its full time to take effect.
    if (outcome.nudges == kMostNudges) {
      break;
    }
    const bool playAgain = nudgeAt(watched.firstNudge, outcome.nudges) == Nudge::playAgain;
    std::string step =
        outcome.nudges == 0 ? "did not play again after the switch: " : "still does not play: ";
    step += playAgain ? "Play sent again" : "its track played again from the start";
    step += " (" + std::to_string(outcome.nudges + 1) + " of " + std::to_string(kMostNudges) + ")";
    say(step);
    co_await send(watched.player, playAgain ? PlayerCommand::resume : PlayerCommand::restartTrack);
  }
  say("does not play after the switch: left as it is");
  outcome.playedAgain = false;
  co_return outcome;
}

// Starting from playAgain, step 0 plays again and step 1 restarts the track; starting from
// restartTrack, every step restarts it.
Nudge ResumeConfirmation::nudgeAt(Nudge first, int step) {
  // Play again once at most, first unless the player was seen to need more.
  return step == 0 && first == Nudge::playAgain ? Nudge::playAgain : Nudge::restartTrack;
}

// Returns early only for a playing track or a user who took over. A hang seen midway is not final:
// the last look before the deadline counts.
Task<PlayerLook> ResumeConfirmation::watch(Scheduler& scheduler, const Watched& watched) {
  // Read afresh for each watch, since a restarted track begins at another position and the old one
  // would spoil the comparison.
  auto firstPosition = co_await positionOf(watched.player);
  const auto deadline = scheduler.now() + kPlayBound;
  PlayerLook look = PlayerLook::cannotTell;
  while (scheduler.now() < deadline) {
    co_await sleep(kLookInterval);
    // Asked before the position, so that a pause by the user is not taken for a hang.
    if (watched.userTookOver && watched.userTookOver()) {
      co_return PlayerLook::userTookOver;
    }
    const StreamActivity activity =
        watched.stream ? watched.stream->activitySince(watched.pausedAt) : StreamActivity{};
    const auto position = co_await positionOf(watched.player);
    if (!firstPosition) {
      firstPosition = position;  // the first it told: moves are counted from there
    }
    look = lookAt(activity, firstPosition, position);
    if (look == PlayerLook::plays) {
      co_return look;
    }
  }
  co_return look;
}

// Gives none when the player is gone or does not take the question. The continuation is shared
// with the callback, so it exists for whichever side finishes last.
Task<std::optional<std::chrono::microseconds>> ResumeConfirmation::positionOf(
    const std::weak_ptr<MusicApp>& player) {
  auto answered = std::make_shared<OneShotContinuation<std::optional<std::chrono::microseconds>>>();
  {
    // The inner scope drops the strong reference before the wait, so waiting for an answer does
    // not keep the player alive.
    const auto app = player.lock();
    if (!app || !app->askPosition([answered](std::optional<std::chrono::microseconds> position) {
          answered->complete(position);
        })) {
      co_return std::nullopt;
    }
  }
  co_return co_await answered->wait();
}

// Waits for the command to be answered, so the next watch starts after it; the result is ignored
// because that watch shows whether it helped.
Task<void> ResumeConfirmation::send(const std::weak_ptr<MusicApp>& player, PlayerCommand command) {
  auto answered = std::make_shared<OneShotContinuation<>>();
  {
    const auto app = player.lock();
    if (!app) {
      co_return;
    }
    app->send(command, [answered](const ScriptResult& /*result*/) { answered->complete(); });
  }
  co_await answered->wait();
}

}  // namespace quorvane
