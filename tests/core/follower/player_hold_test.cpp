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
  const struct {
    const char* name;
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
  const struct {
    const char* name;
    std::vector<std::string> afterPause;
    bool resumes;
  } cases[] = {
      {"the player never confirms", {}, true},
      {"confirmed", {"Paused"}, true},
      {"news from before the pause", {"Playing", "Paused"}, true},
      {"the user played", {"Paused", "Playing"}, false},
      {"the user played and paused", {"Paused", "Playing", "Paused"}, false},
      {"the user stopped", {"Paused", "Playing", "Stopped"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHold hold;
    hold.noteNotification(state("Playing"));
    const auto pause = hold.paused();
    for (const auto& report : c.afterPause) {
      hold.noteNotification(state(report));
    }
    EXPECT_EQ(hold.release(pause), c.resumes);
    EXPECT_FALSE(hold.release(pause)) << "a pause is released once";
  }
}

TEST(PlayerHoldTest, ALaterPauseHoldsThePlayerUntilItsOwnSwitchEnds) {
  PlayerHold hold;
  hold.noteNotification(state("Playing"));
  const auto first = hold.paused();
  hold.noteNotification(state("Paused"));
  EXPECT_TRUE(hold.playing()) << "paused by the follower, so the next change pauses it too";
  const auto second = hold.paused();
  EXPECT_FALSE(hold.release(first));
  EXPECT_TRUE(hold.release(second));
}

}  // namespace
}  // namespace quorvane
