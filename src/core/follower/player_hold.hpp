#pragma once

#include <cstdint>

#include "ports/music_app.hpp"

namespace quorvane {

/// What the player's notifications say of its playback, and whether a pause the follower
/// made still holds the player. The follower pauses a player only while it plays, and
/// resumes it only while the pause is still its own: no later switch paused it again, and
/// no Play was reported after the player confirmed the pause (a user who pressed play, or
/// play and then pause, has taken over).
class PlayerHold {
 public:
  /// The notification's "Player State"; a notification without one changes nothing.
  void noteNotification(const UserInfo& userInfo);

  /// Whether a switch should pause the player and resume it after: true while it plays or
  /// the follower holds it, and for a player that never tells its state; false for one the
  /// user paused or stopped.
  [[nodiscard]] bool playing() const;

  /// The follower paused the player; the ticket names this pause.
  std::uint64_t paused();

  /// True when the pause `ticket` is still the follower's to end: it is ended then, and the
  /// caller resumes the player. False when a later pause holds the player now, or when the
  /// player was played again after confirming the pause.
  bool release(std::uint64_t ticket);

 private:
  enum class Reported { unknown, playing, paused, stopped };
  enum class Pause { none, sent, confirmed, overridden };

  Reported reported_ = Reported::unknown;
  Pause pause_ = Pause::none;
  std::uint64_t ticket_ = 0;
};

}  // namespace quorvane
