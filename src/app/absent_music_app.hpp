#pragma once

#include "ports/music_app.hpp"

namespace quorvane {

/// The music application of a desktop where no player is followed: it announces no track,
/// and every script fails as with a player that is not running (-600).
class AbsentMusicApp final : public MusicApp {
 public:
  static constexpr std::int64_t kNotRunningError = -600;

  Subscription observePlayerInfo(NotificationHandler handler) override;
  ScriptResult runScript(std::string_view source) override;
};

}  // namespace quorvane
