/*
 * Checks how a player is watched after a switch and nudged until it plays again. The first test
 * covers the judgement made from a single look. The flow tests send a resume to a simulated player
 * that ignores a chosen number of commands, run the confirmation coroutine on a manual clock, and
 * compare the console lines, the outcome and the exact commands sent.
 */
#include "core/follower/resume_confirmation.hpp"

#include <gtest/gtest.h>

#include "adapters/sim/recording_console.hpp"
#include "fixtures/fake_music_app.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Microseconds = std::chrono::microseconds;

// What a look shows: the position tells best; without one, the stream running again.
TEST(ResumeConfirmationTest, APlayerPlaysWhenItsPositionMovesElseWhenItsStreamRunsAgain) {
  const Clock::time_point stopped = Clock::time_point(std::chrono::hours(400000));
  // The second time is when the stream ran again, 50 ms after it stopped; stoppedOnly leaves it
  // empty.
  const StreamActivity ranAgain{stopped, stopped + 50ms};
  const StreamActivity stoppedOnly{stopped, std::nullopt};
  const struct {
    const char* name = nullptr;
    StreamActivity activity;
    // The positions of two looks. A step from 7 to 9 microseconds still counts as standing, while
    // 0 to 200,000 counts as moving, so a bare inequality would not do. Where both positions exist
    // they outweigh the stream.
    std::optional<Microseconds> first;
    std::optional<Microseconds> now;
    PlayerLook look = PlayerLook::cannotTell;
  } cases[] = {
      {"its position moved", {}, Microseconds(0), Microseconds(200'000), PlayerLook::plays},
      {"its position stands, though its stream ran a moment", ranAgain, Microseconds(7),
       Microseconds(9), PlayerLook::hangs},
      {"no position, its stream runs again", ranAgain, std::nullopt, std::nullopt,
       PlayerLook::plays},
      {"no position, its stream stopped and stays so", stoppedOnly, std::nullopt, std::nullopt,
       PlayerLook::hangs},
      {"it tells nothing", {}, std::nullopt, std::nullopt, PlayerLook::cannotTell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResumeConfirmation::lookAt(c.activity, c.first, c.now), c.look);
  }
}

/// A player whose position moves only while it plays, and that plays again only at the
/// `playsAt`-th of the Play or restart commands it hears (1: the resume itself; 0: never).
class StallingPlayer {
 public:
  // The fake app is made from the parameter because app is declared, and so initialized, before
  // scheduler_.
  StallingPlayer(ManualScheduler& scheduler, int playsAt)
      : app(std::make_shared<testing::FakeMusicApp>(scheduler.main())), scheduler_(scheduler) {
    // Stays at zero until the player starts, then grows with the manual clock, so two looks differ
    // only if the scheduler advanced between them.
    app->position = [this]() -> std::optional<Microseconds> {
      return std::chrono::duration_cast<Microseconds>(
          playingSince_ ? scheduler_.now() - *playingSince_ : Clock::duration::zero());
    };
    // The counter rises only for resume and restart commands. It is at least 1 when compared,
    // which is why a playsAt of 0 never matches.
    app->heard = [this, playsAt](PlayerCommand command) {
      if ((command == PlayerCommand::resume || command == PlayerCommand::restartTrack) &&
          ++plays_ == playsAt) {
        playingSince_ = scheduler_.now();
      }
    };
  }

  // The two callbacks capture this, so a copy would share an app that still reports the first
  // object's state.
  StallingPlayer(const StallingPlayer&) = delete;
  StallingPlayer& operator=(const StallingPlayer&) = delete;

  // Its callbacks point into this object, which therefore has to outlive their use.
  std::shared_ptr<testing::FakeMusicApp> app;

 private:
  ManualScheduler& scheduler_;
  int plays_ = 0;
  std::optional<Clock::time_point> playingSince_;
};

class ResumeConfirmationFlowTest : public ::testing::Test {
 protected:
  /// Sends the resume to `player` and confirms it, to the end.
  ResumeOutcome resumeAndConfirm(StallingPlayer& player, Nudge firstNudge = Nudge::playAgain,
                                 bool userTakesOver = false) {
    // This is command number 1 in the player's count; the nudges follow from 2.
    player.app->send(PlayerCommand::resume, {});
    std::optional<ResumeOutcome> outcome;
    // There is no stream to watch here, so the player's position has to tell whether it plays.
    spawn(scheduler.main(), confirm({.player = player.app,
                                     .stream = nullptr,
                                     .console = console,
                                     .named = "\"Song\" [7]",
                                     .pausedAt = scheduler.now(),
                                     .userTookOver = [userTakesOver] { return userTakesOver; },
                                     .firstNudge = firstNudge},
                                    outcome));
    // Moves the manual clock through the waits between looks. The coroutine writes to the local
    // outcome by reference, so it has to finish before this function returns.
    scheduler.advanceUntilIdle(1min);
    EXPECT_TRUE(outcome);
    // If the confirmation did not finish, the check above has failed and a default outcome avoids
    // reading an empty optional.
    return outcome.value_or(ResumeOutcome{});
  }
  // Takes watched by value so that the coroutine frame owns it after the caller's temporary is
  // gone.
  Task<void> confirm(ResumeConfirmation::Watched watched, std::optional<ResumeOutcome>& outcome) {
    outcome = co_await ResumeConfirmation::confirm(scheduler, std::move(watched));
  }
  ManualScheduler scheduler;
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
};

// A player that does not play again after the switch is nudged, a step at a time, until it
// plays or the steps run out; each step is said. A player that needed its track restarted
// is restarted at once the next time; the user's own pause ends the watch.
TEST_F(ResumeConfirmationFlowTest, APlayerThatHangsIsNudgedUntilItPlays) {
  // The lines of a full run that begins with Play. The first step uses the requested nudge, and
  // both later steps restart the track.
  const std::vector<std::string> steps = {
      "[Resume] \"Song\" [7] did not play again after the switch: Play sent again (1 of 3)",
      "[Resume] \"Song\" [7] still does not play: its track played again from the start (2 of 3)",
      "[Resume] \"Song\" [7] still does not play: its track played again from the start (3 of 3)",
  };
  // A playsAt of 3 means the resume and the second Play are ignored and the restart works: three
  // commands sent, two of them nudges. A playsAt of 0 uses up all three nudges, so four commands
  // are sent. When the user takes over, the outcome counts as played again with no nudge and
  // nothing is logged.
  const struct {
    const char* name = nullptr;
    int playsAt = 1;
    Nudge first = Nudge::playAgain;
    bool userTakesOver = false;
    std::vector<std::string> lines;
    // In order: whether it played again, how many nudges were sent, and which one worked. The last
    // is empty both when no nudge was needed and when none helped.
    ResumeOutcome outcome;
    std::vector<PlayerCommand> sent;
  } cases[] = {
      {"plays at once",
       1,
       Nudge::playAgain,
       false,
       {},
       {true, 0, std::nullopt},
       {PlayerCommand::resume}},
      {"ignores the first Play",
       2,
       Nudge::playAgain,
       false,
       {steps[0], "[Resume] \"Song\" [7] plays again"},
       {true, 1, Nudge::playAgain},
       {PlayerCommand::resume, PlayerCommand::resume}},
      {"plays only once restarted",
       3,
       Nudge::playAgain,
       false,
       {steps[0], steps[1], "[Resume] \"Song\" [7] plays again"},
       {true, 2, Nudge::restartTrack},
       {PlayerCommand::resume, PlayerCommand::resume, PlayerCommand::restartTrack}},
      {"restarted at once where that worked before",
       2,
       Nudge::restartTrack,
       false,
       {"[Resume] \"Song\" [7] did not play again after the switch: its track played again "
        "from the start (1 of 3)",
        "[Resume] \"Song\" [7] plays again"},
       {true, 1, Nudge::restartTrack},
       {PlayerCommand::resume, PlayerCommand::restartTrack}},
      {"never plays again",
       0,
       Nudge::playAgain,
       false,
       {steps[0], steps[1], steps[2],
        "[Resume] \"Song\" [7] does not play after the switch: left as it is"},
       {false, 3, std::nullopt},
       {PlayerCommand::resume, PlayerCommand::resume, PlayerCommand::restartTrack,
        PlayerCommand::restartTrack}},
      {"the user paused it",
       0,
       Nudge::playAgain,
       true,
       {},
       {true, 0, std::nullopt},
       {PlayerCommand::resume}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lines are compared as a whole, so each case needs an empty console. The scheduler is
    // shared, and its clock simply runs on from case to case.
    console = std::make_shared<RecordingConsole>();
    StallingPlayer player(scheduler, c.playsAt);
    std::vector<PlayerCommand> sent;
    // The player's own handler is kept and called from the recording one; without it the count
    // would stay at zero and the player would never start.
    const auto heard = player.app->heard;
    player.app->heard = [&sent, heard](PlayerCommand command) {
      sent.push_back(command);
      heard(command);
    };
    const ResumeOutcome outcome = resumeAndConfirm(player, c.first, c.userTakesOver);
    EXPECT_EQ(console->lines(), c.lines);
    EXPECT_EQ(outcome.playedAgain, c.outcome.playedAgain);
    EXPECT_EQ(outcome.nudges, c.outcome.nudges);
    EXPECT_EQ(outcome.nudgeThatWorked, c.outcome.nudgeThatWorked);
    EXPECT_EQ(sent, c.sent);
  }
}

}  // namespace
}  // namespace quorvane
