/*
 * Checks that the null adapters admit that they can do nothing: the player's tasks fail, the log
 * store opens but holds no entries, and the music app answers a command with an error. The
 * player's tasks run on a manual scheduler and are judged after it falls idle, while the store and
 * the app are checked straight after the call.
 */
#include <gtest/gtest.h>

#include "adapters/null/absent_music_app.hpp"
#include "adapters/null/null_log_store.hpp"
#include "adapters/null/null_music_player.hpp"
#include "fixtures/task_probe.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using testing::startTask;

// A pointer cast gives null for an error of another type, so such an error counts as a mismatch
// and nothing is thrown.
bool nothingQueued(const std::exception& error) {
  const auto* player = dynamic_cast<const MusicPlayerError*>(&error);
  return player != nullptr && player->errorCase() == MusicPlayerError::Case::nothingQueued;
}

TEST(NullMusicPlayerTest, NeverClaimsToPlayWhatItWasGiven) {
  ManualScheduler scheduler;
  NullMusicPlayer player;
  int changes = 0;
  const auto state = player.stateWillChange().sink([&changes](std::monostate) { ++changes; });
  Song song;
  song.id = "a";
  song.title = "A";
  player.replaceQueue({song});
  const auto prepared = startTask(scheduler.main(), player.prepareToPlay());
  const auto played = startTask(scheduler.main(), player.play());
  const auto variants = startTask(scheduler.main(), player.withAudioVariants(song));
  scheduler.runUntilIdle();

  EXPECT_TRUE(prepared->failedWith(nothingQueued)) << prepared->errorText();
  EXPECT_TRUE(played->failedWith(nothingQueued)) << played->errorText();
  EXPECT_TRUE(variants->finished);
  EXPECT_TRUE(variants->error) << "a song it cannot play has no variants";
  EXPECT_EQ(player.playbackStatus(), MusicPlaybackStatus::stopped);
  EXPECT_FALSE(player.currentEntry());
  EXPECT_EQ(changes, 0);
}

TEST(NullLogStoreTest, OpensAndFindsNothing) {
  NullLogStore store;
  const auto session = store.openLocal();
  ASSERT_NE(session, nullptr);
  const auto entries = session->entries("com.example.player", "player", {});
  // An empty list is still an answer; this check tells it apart from a query that gave none.
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(AbsentMusicAppTest, AnswersEveryCommandAsAPlayerThatIsNotRunning) {
  AbsentMusicApp app;
  std::optional<ScriptResult> answered;
  app.send(PlayerCommand::pauseAndRewind,
           [&answered](const ScriptResult& result) { answered = result; });
  // Nothing runs between the call and this check, so the callback must have been called before
  // `send` returned.
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answered->error);
  EXPECT_EQ(answered->error->number, AbsentMusicApp::kNotRunningError);
}

}  // namespace
}  // namespace quorvane
