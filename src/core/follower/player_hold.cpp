/*
 * Tracks two things side by side: the state the player last reported, and how far the follower's
 * own pause has got, from sent through confirmed to overridden. Notifications move both, paused()
 * starts a new pause under a fresh ticket, and release() ends it and tells the caller what to do
 * with the player.
 */
#include "core/follower/player_hold.hpp"

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

void PlayerHold::noteNotification(const UserInfo& userInfo) {
  const auto state = userInfo.find("Player State");
  if (state == userInfo.end()) {
    return;
  }
  const auto* text = std::get_if<std::string>(&state->second);
  if (!text) {
    return;
  }
  if (*text == "Playing") {
    reported_ = Reported::playing;
    // Before the player confirmed the pause, "Playing" is news sent before it.
    if (pause_ == Pause::confirmed) {
      pause_ = Pause::overridden;
    }
  } else if (*text == "Paused" || *text == "Stopped") {
    reported_ = *text == "Paused" ? Reported::paused : Reported::stopped;
    // Only a sent pause is confirmed. Once overridden it stays so, and a later "Paused" shows in
    // reported_ alone, which makes release() answer notOurs.
    if (pause_ == Pause::sent) {
      pause_ = Pause::confirmed;
    }
  }
}

bool PlayerHold::playing() const {
  if (pause_ == Pause::sent || pause_ == Pause::confirmed) {
    return true;
  }
  return reported_ != Reported::paused && reported_ != Reported::stopped;
}

std::uint64_t PlayerHold::paused() {
  pause_ = Pause::sent;
  return ++ticket_;
}

PlayerHold::Release PlayerHold::release(std::uint64_t ticket) {
  // A stale ticket leaves pause_ untouched, so the later switch's hold survives.
  if (ticket != ticket_) {
    return Release::notOurs;
  }
  // Clearing the pause makes a second release with the same ticket answer notOurs.
  const Pause pause = std::exchange(pause_, Pause::none);
  if (pause == Pause::sent || pause == Pause::confirmed) {
    return Release::resume;
  }
  // Played after the pause, and still said to play: someone wants it playing.
  const bool playedAgain = pause == Pause::overridden && reported_ == Reported::playing;
  return playedAgain ? Release::playedMeanwhile : Release::notOurs;
}

}  // namespace quorvane
