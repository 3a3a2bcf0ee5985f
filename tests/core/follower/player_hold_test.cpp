/*
 * Checks the bookkeeping that decides whether a switch pauses the player and whether it may resume
 * it afterwards. Player notifications feed the last known state, paused() marks a pause as the
 * follower's and returns a token, and release() takes that token back and says what the switch may
 * do. The order of reports around the pause matters, so the tests replay them one by one.
 */
#include "core/follower/player_hold.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

UserInfo state(const std::string& text) {
  return {{"Player State", text}};
}

// What the player reported before a switch decides whether the switch pauses it.
TEST(PlayerHoldTest, OnlyAPlayingPlayerIsPaused) {
  // With no report at all the player counts as playing. A report whose state is missing or is not
  // text leaves the last state standing, so "Paused" followed by a bare name still gives false.
  const struct {
    const char* name = nullptr;
    std::vector<UserInfo> reports;
    bool playing;
  } cases[] = {
      {"never told", {}, true},
      {"playing", {state("Playing")}, true},
      {"paused", {state("Paused")}, false},
      {"stopped", {state("Stopped")}, false},
      {"paused then played", {state("Paused"), state("Playing")}, true},
      {"a notification without a state", {state("Paused"), {{"Name", std::string("A")}}}, false},
      {"a state that is not text", {state("Paused"), {{"Player State", std::int64_t{1}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHold hold;
    for (const auto& report : c.reports) {
      hold.noteNotification(report);
    }
    EXPECT_EQ(hold.playing(), c.playing);
  }
}

// After the follower's pause: whether its switch may resume the player.
TEST(PlayerHoldTest, ThePauseIsReleasedOnlyWhileItIsTheFollowers) {
  using Release = PlayerHold::Release;
  const struct {
    const char* name = nullptr;
    // "Playing" counts as a new start only after a "Paused" has confirmed the pause; before that
    // it is late news and the resume stays allowed.
    std::vector<std::string> afterPause;
    Release release;
  } cases[] = {
      {"the player never confirms", {}, Release::resume},
      {"confirmed", {"Paused"}, Release::resume},
      {"news from before the pause", {"Playing", "Paused"}, Release::resume},
      // Not resumed; but it should play, and its playing is still confirmed.
      {"played again (the user, or the player itself)",
       {"Paused", "Playing"},
       Release::playedMeanwhile},
      {"the user played and paused", {"Paused", "Playing", "Paused"}, Release::notOurs},
      {"the user stopped", {"Paused", "Playing", "Stopped"}, Release::notOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHold hold;
    hold.noteNotification(state("Playing"));
    const auto pause = hold.paused();
    for (const auto& report : c.afterPause) {
      hold.noteNotification(state(report));
    }
    EXPECT_EQ(hold.release(pause), c.release);
    // Holds for every outcome above, so a second release can never resume the player twice.
    EXPECT_EQ(hold.release(pause), Release::notOurs) << "a pause is released once";
  }
}

TEST(PlayerHoldTest, ALaterPauseHoldsThePlayerUntilItsOwnSwitchEnds) {
  PlayerHold hold;
  hold.noteNotification(state("Playing"));
  const auto first = hold.paused();
  hold.noteNotification(state("Paused"));
  EXPECT_TRUE(hold.playing()) << "paused by the follower, so the next change pauses it too";
  const auto second = hold.paused();
  // The older token has lost its claim, and releasing it must leave the newer pause intact, as the
  // next line shows.
  EXPECT_EQ(hold.release(first), PlayerHold::Release::notOurs);
  EXPECT_EQ(hold.release(second), PlayerHold::Release::resume);
}

}  // namespace
}  // namespace quorvane
