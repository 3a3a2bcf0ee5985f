#pragma once

#include "ports/music_app.hpp"

namespace quorvane {

/// The music application of a desktop where no player is followed: it announces no track,
/// and every command fails as with a player that is not running (-600).
class AbsentMusicApp final : public MusicApp {
 public:
  static constexpr std::int64_t kNotRunningError = -600;

  Subscription observePlayerInfo(NotificationHandler handler) override;
  void send(PlayerCommand command, CommandAnswer answer) override;
};

}  // namespace quorvane
