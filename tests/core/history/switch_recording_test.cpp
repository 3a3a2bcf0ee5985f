// Each component that switches the device keeps the switch, with what the listener heard.

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/in_memory_switch_log.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/track_format.hpp"
#include "core/history/switch_history.hpp"
#include "core/history/switch_record_json.hpp"
#include "core/playback/playback_fixture.hpp"
#include "fixtures/fake_music_app.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/follower_fixture.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

class FollowerSwitchRecordingTest : public testing::FollowerFixture {
 protected:
  void SetUp() override {
    startAudio(100ms);
    follower = MediaRemoteController::create({.musicApp = music,
                                              .scheduler = scheduler,
                                              .formatCache = cache,
                                              .firebaseService = firebase,
                                              .logStore = std::make_shared<InMemoryLogStore>(),
                                              .console = console,
                                              .switchHistory = history});
    follower->setSampleRateController(controller);
  }

  void play(std::int64_t id, const std::string& title) {
    music->post(UserInfo{{"PersistentID", id},
                         {"Name", title},
                         {"Album", std::string("Album")},
                         {"Artist", std::string("Artist")},
                         {"Player State", std::string("Playing")}});
    scheduler.advance(2s);
  }

  std::shared_ptr<testing::FakeMusicApp> music =
      std::make_shared<testing::FakeMusicApp>(scheduler.main());
  std::shared_ptr<InMemorySwitchLog> log = std::make_shared<InMemorySwitchLog>();
  std::shared_ptr<SwitchHistory> history = SwitchHistory::create(log, scheduler);
};

TEST_F(FollowerSwitchRecordingTest, ASwitchAtATracksStartKeepsItsPauseAsTheSilence) {
  cache->storeFormat("7", 96000, 24);
  play(7, "Song");
  ASSERT_EQ(history->records().size(), 1u);
  const SwitchRecord& record = history->records().front();
  EXPECT_EQ(record.reason, SwitchReason::cacheHit);
  EXPECT_EQ(record.trackKey, "7");
  EXPECT_EQ(record.title, "Song");
  EXPECT_EQ(record.from, (DeviceFormat{44100, 16}));
  EXPECT_EQ(record.to, (DeviceFormat{96000, 24}));
  // A depth change settles for 1.2 s at high rates; the player was paused all along.
  EXPECT_EQ(record.confirmationMs, 1200.0);
  EXPECT_EQ(record.silenceMs, 1200.0);
  EXPECT_FALSE(record.failure);
  EXPECT_EQ(switchRecordsOf(log->read()).records, history->records());

  play(7, "Song");   // the same track again: no change, nothing new
  play(8, "Other");  // no format known: no switch, kept for its verdict
  cache->storeFormat("9", 96000, 24);
  play(9, "Third");  // the device has its format: no switch either
  ASSERT_EQ(history->records().size(), 3u);
  for (const SwitchRecord& kept : {history->records()[1], history->records()[2]}) {
    EXPECT_EQ(kept.reason, SwitchReason::noSwitch);
    EXPECT_EQ(kept.from, (DeviceFormat{96000, 24}));
    EXPECT_EQ(kept.to, kept.from);
    EXPECT_FALSE(kept.silenceMs);
    EXPECT_FALSE(kept.confirmationMs);
  }
  EXPECT_EQ(history->records()[1].title, "Other");
  EXPECT_EQ(history->records()[2].title, "Third");
}

TEST_F(FollowerSwitchRecordingTest, ARefusedSwitchIsKeptWithItsFailureAndTheSilenceHeard) {
  hardware->failCalls(HalCall::set, kAudioDevicePropertyNominalSampleRate, -50);
  hardware->failCalls(HalCall::set, kAudioStreamPropertyPhysicalFormat, -50);
  cache->storeFormat("7", 96000, 24);
  play(7, "Song");
  ASSERT_EQ(history->records().size(), 1u);
  const SwitchRecord& record = history->records().front();
  EXPECT_TRUE(record.failure);
  EXPECT_FALSE(record.confirmationMs);
  EXPECT_TRUE(record.silenceMs) << "the player was paused and resumed all the same";
  EXPECT_EQ(record.to, (DeviceFormat{96000, 24})) << "what was asked for";
}

TEST_F(FollowerSwitchRecordingTest, TheNextTracksQuietSwitchNamesItAndSilencesNothing) {
  database->putDocument("trackFormats", "45514025410622983",
                        TrackFormat{88200, 24, scheduler.now(), 3}.toFields());
  music->answerText(MusicScripts::kNextTrackIdAndName, "00A1B2C3D4E5F607|Next Song");
  play(1, "Unknown Format");
  ASSERT_EQ(history->records().size(), 2u);
  EXPECT_EQ(history->records().front().reason, SwitchReason::noSwitch);  // the track itself
  const SwitchRecord& record = history->records().back();
  EXPECT_EQ(record.reason, SwitchReason::nextTrack);
  EXPECT_EQ(record.trackKey, "45514025410622983");
  EXPECT_EQ(record.title, "Next Song");
  EXPECT_EQ(record.to, (DeviceFormat{88200, 24}));
  EXPECT_FALSE(record.silenceMs);
}

/// The player's stream as the graph saw it stop for the switch and run again.
class StreamThatStops final : public PlaybackReadingSource {
 public:
  std::vector<PlaybackReading> readings(const std::optional<std::string>& /*location*/,
                                        std::chrono::system_clock::time_point /*since*/,
                                        std::chrono::system_clock::time_point /*until*/) override {
    return {};
  }
  StreamActivity activitySince(std::chrono::system_clock::time_point /*since*/) override {
    return activity;
  }
  StreamActivity activity;
};

// A player that does not play again after a switch: nudged back, its silence is what was
// heard (its stream's last sound to its first again); one that never plays again is kept
// as such, with no silence, and said in the log and the verdict.
TEST_F(FollowerSwitchRecordingTest, AHungPlayerIsNudgedAndKeptWithWhatWasHeard) {
  const struct {
    const char* name = nullptr;
    int playsAt = 0;  // the Play (or restart) it plays again at; 0: never
    std::optional<bool> playedAgain;
    std::optional<double> silenceMs;
    int stalls = 0;
  } cases[] = {
      // Silent from its last sound (5 ms after the pause) through the switch's 1.2 s and the
      // 800 ms the first Play was given, to its first sound after the second (7 ms on).
      {"ignores the first Play after the rewind", 2, std::nullopt, 2002.0, 0},
      {"never plays again", 0, false, std::nullopt, 1},
  };
  std::int64_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_shared<StreamThatStops>();
    auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
    auto log = std::make_shared<RecordingSystemLog>();
    follower.reset();
    music = std::make_shared<testing::FakeMusicApp>(scheduler.main());
    std::optional<std::chrono::system_clock::time_point> playingSince;
    int plays = 0;
    music->position = [&]() -> std::optional<std::chrono::microseconds> {
      return std::chrono::duration_cast<std::chrono::microseconds>(
          playingSince ? scheduler.now() - *playingSince : std::chrono::nanoseconds::zero());
    };
    music->heard = [&, playsAt = c.playsAt](PlayerCommand command) {
      if (command == PlayerCommand::pauseAndRewind) {
        stream->activity.stopped = scheduler.now() + 5ms;  // its last sound
      } else if ((command == PlayerCommand::resume || command == PlayerCommand::restartTrack) &&
                 ++plays == playsAt) {
        playingSince = scheduler.now();
        stream->activity.resumed = scheduler.now() + 7ms;  // its first sound again
      }
    };
    follower = MediaRemoteController::create({.musicApp = music,
                                              .scheduler = scheduler,
                                              .formatCache = cache,
                                              .firebaseService = firebase,
                                              .logStore = std::make_shared<InMemoryLogStore>(),
                                              .console = console,
                                              .playerStream = stream,
                                              .switchHistory = history,
                                              .verdict = verdicts,
                                              .systemLog = log});
    follower->setSampleRateController(controller);
    hardware->changeNominalRateElsewhere(device, 44100);
    hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 16));
    cache->storeFormat(std::to_string(++id), 96000, 24);
    const std::size_t before = history->records().size();
    play(id, "Song");
    scheduler.advance(5s);
    ASSERT_EQ(history->records().size(), before + 1);
    const SwitchRecord& record = history->records().back();
    EXPECT_EQ(record.playedAgain, c.playedAgain);
    EXPECT_EQ(record.silenceMs, c.silenceMs);
    EXPECT_EQ(verdicts->stalls, c.stalls);
    EXPECT_EQ(log->entries().size(), static_cast<std::size_t>(c.stalls));
  }
}

class InAppSwitchRecordingTest : public testing::PlaybackFixture {
 protected:
  InAppSwitchRecordingTest() {
    engine =
        TransitionEngine::create(service, controller, settings, cache, scheduler, console, history);
  }

  std::shared_ptr<SwitchHistory> history = SwitchHistory::create(nullptr, scheduler);
};

TEST_F(InAppSwitchRecordingTest, ATransitionKeepsItsSwitchWithTheWholeGapAsTheSilence) {
  auto outcome =
      testing::startTask(scheduler.pool(), engine->transition(testing::kHiRes, 96000, 24));
  finish(outcome);
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  ASSERT_EQ(history->records().size(), 1u);
  const SwitchRecord& record = history->records().front();
  EXPECT_EQ(record.reason, SwitchReason::inAppPlayback);
  EXPECT_EQ(record.trackKey, testing::kHiRes.id);
  EXPECT_EQ(record.title, testing::kHiRes.title);
  EXPECT_EQ(record.to, (DeviceFormat{96000, 24}));
  ASSERT_TRUE(record.confirmationMs);
  ASSERT_TRUE(record.silenceMs);
  // From the stop to the start: the settle, the queue, the switch and the 500 ms gap.
  EXPECT_GE(*record.silenceMs, 500 + *record.confirmationMs);
}

TEST_F(InAppSwitchRecordingTest, WithoutTheGapModeNothingIsSwitchedOrKept) {
  settings->consistentGapEnabled.set(false);
  auto outcome =
      testing::startTask(scheduler.pool(), engine->transition(testing::kHiRes, 96000, 24));
  finish(outcome);
  scheduler.runUntilIdle();
  EXPECT_TRUE(history->records().empty());
}

}  // namespace
}  // namespace quorvane
