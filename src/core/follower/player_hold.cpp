#include "core/follower/player_hold.hpp"

#include <string>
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

bool PlayerHold::release(std::uint64_t ticket) {
  if (ticket != ticket_) {
    return false;
  }
  const bool ours = pause_ == Pause::sent || pause_ == Pause::confirmed;
  pause_ = Pause::none;
  return ours;
}

}  // namespace quorvane
