/*
 * Reports every script as created but failed with -600, and hands observers an empty subscription
 * without keeping their handler.
 */
#include "app/absent_music_app.hpp"

namespace quorvane {

Subscription AbsentMusicApp::observePlayerInfo(NotificationHandler /*handler*/) {
  return {};
}

ScriptResult AbsentMusicApp::runScript(std::string_view /*source*/) {
  return ScriptResult{
      .created = true,
      .text = std::nullopt,
      .error = ScriptResult::Error{kNotRunningError, "no music player is followed"}};
}

}  // namespace quorvane
