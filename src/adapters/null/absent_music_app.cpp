/*
 * Stands in for a music player when none is followed: observing yields an empty subscription, and
 * commands are answered at once with an error.
 */
#include "adapters/null/absent_music_app.hpp"

namespace quorvane {

Subscription AbsentMusicApp::observePlayerInfo(NotificationHandler /*handler*/) {
  return {};
}

void AbsentMusicApp::send(PlayerCommand /*command*/, CommandAnswer answer) {
  if (answer) {
    answer(ScriptResult{
        .created = true,
        .text = std::nullopt,
        .error = ScriptResult::Error{kNotRunningError, "no music player is followed"}});
  }
}

}  // namespace quorvane
