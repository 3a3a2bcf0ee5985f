/*
 * Checks a simulated music player against a clock that the tests move by hand, so hours of
 * playback can be covered without waiting. Player operations are started as tasks on the
 * scheduler's pool; a test then advances virtual time far enough for them to finish and reads the
 * outcome. The fixture shares one scheduler and one player per test, and the parameterised suite
 * reuses it to run operations with injected failures. Most tests must fill the queue before
 * playing, because preparing with an empty queue is an error.
 */
#include "adapters/sim/simulated_music_player.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/task_probe.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;
using Status = MusicPlaybackStatus;

const Song kFirst{"1001", "First Light", "Aster", 180.0,
                  std::vector{AudioVariant::lossless, AudioVariant::highResolutionLossless}};
const Song kSecond{"1002", "Second Wind", "Aster", 120.0, std::vector{AudioVariant::lossyStereo}};
// Has neither a duration nor variants, which serves both the endless playback test and the case of
// a catalogue song with nothing to load.
const Song kEndless{"1003", "Live Stream", "Various", std::nullopt, std::nullopt};

/// A song as the queue gets it: without its variants loaded.
Song unloaded(Song song) {
  // Resetting leaves the optional empty, meaning "not loaded". That differs from an empty list,
  // which means "loaded, but none found".
  song.audioVariants.reset();
  return song;
}

class SimulatedMusicPlayerTest : public ::testing::Test {
 protected:
  // Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves only
  // this helper, and the calling test carries on.
  void start(std::vector<Song> songs) {
    player->replaceQueue(std::move(songs));
    auto outcome = startTask(scheduler.pool(), player->play());
    // Advances by exactly the time play() takes, so the song has just begun and callers can count
    // from position 0.
    scheduler.advance(SimulatedMusicPlayerTiming{}.play);
    ASSERT_TRUE(outcome->finished);
    ASSERT_FALSE(outcome->error) << outcome->errorText();
  }
  // Gives "(none)" both for an empty queue and for an entry without a song, so a mismatch shows as
  // readable text.
  [[nodiscard]] std::string currentSongId() const {
    const auto entry = player->currentEntry();
    return entry && entry->song() != nullptr ? entry->song()->id : "(none)";
  }

  // Must stay declared before the player, whose initialiser takes it.
  ManualScheduler scheduler;
  std::shared_ptr<SimulatedMusicPlayer> player =
      std::make_shared<SimulatedMusicPlayer>(scheduler, std::vector{kFirst, kSecond, kEndless});
};

TEST_F(SimulatedMusicPlayerTest, TimeMovesOnlyWhilePlaying) {
  EXPECT_EQ(player->playbackStatus(), Status::stopped);
  EXPECT_FALSE(player->currentEntry());

  start({unloaded(kFirst)});
  EXPECT_EQ(player->playbackStatus(), Status::playing);
  EXPECT_EQ(player->playbackTime(), 0);
  scheduler.advance(30s);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 30);

  player->pause();
  scheduler.advance(10s);
  EXPECT_EQ(player->playbackStatus(), Status::paused);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 30);

  player->seek(100.5);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 100.5);

  auto resumed = startTask(scheduler.pool(), player->play());
  // The first part of the advance is used up by play() itself; only the extra 2 s move the
  // position, from 100.5 to 102.5. The 10 s after the interruption add nothing.
  scheduler.advance(SimulatedMusicPlayerTiming{}.play + 2s);
  ASSERT_TRUE(resumed->finished);
  player->interrupt();
  scheduler.advance(10s);
  EXPECT_EQ(player->playbackStatus(), Status::interrupted);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 102.5);

  player->stop();
  EXPECT_EQ(player->playbackStatus(), Status::stopped);
  EXPECT_EQ(player->playbackTime(), 0);
  EXPECT_EQ(currentSongId(), "1001") << "stopping keeps the queue";
}

TEST_F(SimulatedMusicPlayerTest, StopsAtTheEndOfTheLastSongWithItsTimeReset) {
  start({unloaded(kFirst)});
  // One millisecond short of the 180 s duration, so the next step pins the end exactly.
  scheduler.advance(179'999ms);
  EXPECT_EQ(player->playbackStatus(), Status::playing);
  scheduler.advance(1ms);
  EXPECT_EQ(player->playbackStatus(), Status::stopped);
  EXPECT_EQ(player->playbackTime(), 0);
  EXPECT_EQ(currentSongId(), "1001");
}

TEST_F(SimulatedMusicPlayerTest, MovesOnByItselfToTheNextQueuedSong) {
  start({unloaded(kFirst), unloaded(kSecond)});
  // Copied before time moves, since the current entry is a different one afterwards.
  const std::string firstEntry = player->currentEntry()->id;
  scheduler.advance(180s);
  EXPECT_EQ(player->playbackStatus(), Status::playing);
  EXPECT_EQ(currentSongId(), "1002");
  EXPECT_NE(player->currentEntry()->id, firstEntry);
  EXPECT_EQ(player->playbackTime(), 0);
  scheduler.advance(120s);
  EXPECT_EQ(player->playbackStatus(), Status::stopped);
}

TEST_F(SimulatedMusicPlayerTest, ASongWithoutDurationPlaysUntilStopped) {
  start({kEndless});
  scheduler.advance(2h);
  EXPECT_EQ(player->playbackStatus(), Status::playing);
  EXPECT_DOUBLE_EQ(player->playbackTime(), 7200);
}

TEST_F(SimulatedMusicPlayerTest, ReplacingTheQueueStopsAndStartsTheNewSongFromZero) {
  start({unloaded(kFirst)});
  scheduler.advance(170s);
  // Ten seconds of the old song remain here, so the 20 s advance below passes the point where it
  // would have ended.
  player->replaceQueue({unloaded(kSecond)});
  EXPECT_EQ(player->playbackStatus(), Status::stopped);
  EXPECT_EQ(player->playbackTime(), 0);
  EXPECT_EQ(currentSongId(), "1002");
  EXPECT_FALSE(player->isPrepared());
  scheduler.advance(20s);
  EXPECT_EQ(player->playbackStatus(), Status::stopped) << "the old song's end must not fire";

  player->replaceQueue({});
  EXPECT_FALSE(player->currentEntry());
}

TEST_F(SimulatedMusicPlayerTest, NoticesComeBeforeTheChangeWhichAHopSees) {
  player->replaceQueue({unloaded(kFirst)});
  std::vector<Status> seenInNotice;
  std::vector<Status> seenAfterHop;
  // Subscribing after the first replaceQueue keeps that change out of the recorded lists. The
  // lists are declared before the subscriptions that write to them by reference.
  auto direct = player->stateWillChange().sink(
      [&](auto&) { seenInNotice.push_back(player->playbackStatus()); });
  auto hopped = player->stateWillChange().receiveOn(scheduler.main()).sink([&](auto&) {
    seenAfterHop.push_back(player->playbackStatus());
  });
  std::vector<std::string> queueAfterHop;
  auto queue = player->queueWillChange().receiveOn(scheduler.main()).sink([&](auto&) {
    queueAfterHop.push_back(currentSongId());
  });

  auto outcome = startTask(scheduler.pool(), player->play());
  scheduler.advance(1s);
  player->pause();
  player->pause();  // no change, no notice
  // Lets the hopped callbacks run before the next change; otherwise the one for the pause would
  // already read stopped.
  scheduler.runUntilIdle();
  player->replaceQueue({unloaded(kSecond)});
  scheduler.runUntilIdle();

  // The direct sink reads the old status and the hopped one the new: stopped to playing, playing
  // to paused, paused to stopped.
  EXPECT_EQ(seenInNotice, (std::vector{Status::stopped, Status::playing, Status::paused}));
  EXPECT_EQ(seenAfterHop, (std::vector{Status::playing, Status::paused, Status::stopped}));
  EXPECT_EQ(queueAfterHop, std::vector<std::string>{"1002"});
}

// An empty error text means that the run is expected to succeed.
struct FailureCase {
  std::string name;
  SimulatedPlayerOperation operation;
  SimulatedFailure failure;
  std::string firstError;
  std::string secondError;
};

class SimulatedPlayerFailureTest : public SimulatedMusicPlayerTest,
                                   public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Runs one operation in a fresh task and returns its error text, or "" on success. Each
  // operation needs its own case, as outcome starts out null.
  std::string run(SimulatedPlayerOperation operation) {
    std::shared_ptr<testing::TaskOutcome<void>> outcome;
    switch (operation) {
      case SimulatedPlayerOperation::prepareToPlay:
        outcome = startTask(scheduler.pool(), player->prepareToPlay());
        break;
      case SimulatedPlayerOperation::play:
        outcome = startTask(scheduler.pool(), player->play());
        break;
      case SimulatedPlayerOperation::loadAudioVariants:
        outcome = startTask(scheduler.pool(), loadVariants());
        break;
    }
    scheduler.advance(1s);
    // EXPECT rather than ASSERT, because this function returns a value.
    EXPECT_TRUE(outcome->finished);
    return outcome->error ? outcome->errorText() : "";
  }
  // Drops the loaded song so that all three operations share the Task<void> outcome type.
  Task<void> loadVariants() { (void)co_await player->withAudioVariants(unloaded(kFirst)); }
};

TEST_P(SimulatedPlayerFailureTest, FailsAsInjected) {
  const FailureCase& c = GetParam();
  // Without a queued song, preparing would report nothingQueued instead of the injected error.
  player->replaceQueue({unloaded(kFirst)});
  player->injectFailure(c.operation, c.failure);
  EXPECT_EQ(run(c.operation), c.firstError);
  // The second run tells once from always: playOnce gives "playFailed" and then "". Failed calls
  // count too, hence 2 below.
  EXPECT_EQ(run(c.operation), c.secondError);
  EXPECT_EQ(player->callCount(c.operation), 2u);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, SimulatedPlayerFailureTest,
    ::testing::Values(FailureCase{"prepareOnce", SimulatedPlayerOperation::prepareToPlay,
                                  SimulatedFailure::once, "prepareFailed", ""},
                      FailureCase{"prepareAlways", SimulatedPlayerOperation::prepareToPlay,
                                  SimulatedFailure::always, "prepareFailed", "prepareFailed"},
                      FailureCase{"playOnce", SimulatedPlayerOperation::play,
                                  SimulatedFailure::once, "playFailed", ""},
                      FailureCase{"variantsAlways", SimulatedPlayerOperation::loadAudioVariants,
                                  SimulatedFailure::always, "requestFailed", "requestFailed"},
                      FailureCase{"variantsNever", SimulatedPlayerOperation::loadAudioVariants,
                                  SimulatedFailure::never, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimulatedMusicPlayerTest, PreparingAndPlayingNeedAQueueAndTakeVirtualTime) {
  auto failed = startTask(scheduler.pool(), player->prepareToPlay());
  scheduler.advance(1s);
  EXPECT_EQ(failed->errorText(), "nothingQueued");

  player->replaceQueue({unloaded(kFirst)});
  auto prepared = startTask(scheduler.pool(), player->prepareToPlay());
  // Stops 1 ms early to show that the task is still pending, then completes it with the last
  // millisecond.
  scheduler.advance(SimulatedMusicPlayerTiming{}.prepare - 1ms);
  EXPECT_FALSE(prepared->finished);
  scheduler.advance(1ms);
  EXPECT_TRUE(prepared->finished);
  EXPECT_TRUE(player->isPrepared());
}

TEST_F(SimulatedMusicPlayerTest, LoadsVariantsFromTheCatalogue) {
  auto loaded = startTask(scheduler.pool(), player->withAudioVariants(unloaded(kFirst)));
  auto endless = startTask(scheduler.pool(), player->withAudioVariants(kEndless));
  // No catalogue song has this id, so the lookup fails.
  auto unknown = startTask(scheduler.pool(),
                           player->withAudioVariants(Song{"9", "Elsewhere", "Nobody", 60.0, {}}));
  scheduler.advance(1s);
  EXPECT_EQ(loaded->value, kFirst);
  ASSERT_TRUE(endless->value);
  // The catalogue holds no variants for this song, yet the result is an empty list, not an unset
  // one.
  EXPECT_EQ(endless->value->audioVariants, std::vector<AudioVariant>{});
  EXPECT_EQ(unknown->errorText(), "itemNotFound");
}

TEST_F(SimulatedMusicPlayerTest, AuthorisationIsWhatTheTestSets) {
  EXPECT_EQ(player->authorizationStatus(), MusicAuthorizationStatus::notDetermined);
  player->setAuthorizationStatus(MusicAuthorizationStatus::denied);
  EXPECT_EQ(player->authorizationStatus(), MusicAuthorizationStatus::denied);
}

}  // namespace
}  // namespace quorvane
