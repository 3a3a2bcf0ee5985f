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

  /// How the follower's pause ended.
  enum class Release {
    /// It was still the follower's: the caller resumes the player.
    resume,
    /// The player was played again after it confirmed the pause (the user, or the player on
    /// its own) and says it plays: it is not resumed, but it should play.
    playedMeanwhile,
    /// The user paused or stopped it after playing it, or a later switch holds it now.
    notOurs,
  };

  /// Ends the pause `ticket`, once: see Release.
  Release release(std::uint64_t ticket);

 private:
  enum class Reported { unknown, playing, paused, stopped };
  enum class Pause { none, sent, confirmed, overridden };

  Reported reported_ = Reported::unknown;
  Pause pause_ = Pause::none;
  std::uint64_t ticket_ = 0;
};

}  // namespace quorvane
