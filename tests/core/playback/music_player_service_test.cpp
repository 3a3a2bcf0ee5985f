/*
 * Runs a music player service against a simulated player on a clock the tests move by hand, and
 * checks what it publishes and which console lines it writes. Song ends reach trackEndedPublisher
 * by two paths: a periodic timer that looks at the playback time, and a reaction to the player's
 * status changes. The timer path keeps a notified flag so that it announces an end once; the
 * status path does not consult it, so one end can be counted twice. Tests queue and start songs,
 * advance time, and then compare counters and lines.
 */
#include "core/playback/music_player_service.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "fixtures/task_probe.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;

constexpr std::string_view kPrefix = "[MusicPlayerService] ";
// Written by the timer path only, which lets a test tell the two paths apart: a stop handled by
// the status path raises trackEnds without this line. It carries the prefix because count()
// compares whole lines.
constexpr std::string_view kAnnouncement =
    "[MusicPlayerService] >>> Sending trackEndedPublisher <<<";

const Song kFirst{"1001", "First Light", "Aster", 180.0, std::nullopt};
const Song kSecond{"1002", "Second Wind", "Aster", 120.0, std::nullopt};
const Song kLong{"1004", "Long Form", "Aster", 600.0, std::nullopt};
// With no duration the service publishes 0.0 and has no end to measure the playback time against.
const Song kEndless{"1003", "Live Stream", "Various", std::nullopt, std::nullopt};

/// The service over a simulated player whose play() completes at once, so that playback
/// times at the service's ticks are whole multiples of 0.5 s from where it started.
class MusicPlayerServiceTest : public ::testing::Test {
 protected:
  // Subscribes before a queue exists, so the first song's events are seen too. The sinks capture
  // this, so the fixture itself holds their subscriptions.
  void SetUp() override {
    service = MusicPlayerService::create(player, scheduler, console);
    service->trackEndedPublisher().sink([this](auto&) { ++trackEnds; }).storeIn(cancellables);
    service->trackChangedPublisher()
        .sink([this](const std::optional<Song>& song) { changedTo.push_back(song); })
        .storeIn(cancellables);
  }

  // Replaces the queue and plays from its first song. This first start is not reported as a track
  // change, so changedTo stays empty until a later song takes over.
  void start(std::vector<Song> songs) {
    player->replaceQueue(std::move(songs));
    play();
  }
  // The task makes progress only once the scheduler runs; as the simulated play takes 0 ms,
  // running the due work is enough to finish it. A failed ASSERT here returns from this helper
  // alone, so the test body carries on.
  void play() {
    auto outcome = startTask(scheduler.pool(), player->play());
    scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->finished);
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    return console->linesStartingWith(kPrefix);
  }
  // Matches complete lines, so the expected text has to include the prefix and the formatted
  // numbers.
  [[nodiscard]] std::size_t count(std::string_view line) const {
    return static_cast<std::size_t>(std::ranges::count(lines(), std::string(line)));
  }
  // Copies the lines added after an earlier lines().size(). The argument must not exceed the
  // current count, which holds as long as the console only grows.
  [[nodiscard]] std::vector<std::string> linesSince(std::size_t from) const {
    const auto all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  // Declared before the player because the player's initialiser takes it, and members are built in
  // declaration order.
  ManualScheduler scheduler;
  std::shared_ptr<SimulatedMusicPlayer> player = std::make_shared<SimulatedMusicPlayer>(
      scheduler, std::vector{kFirst, kSecond, kLong, kEndless},
      SimulatedMusicPlayerTiming{.prepare = 50ms, .play = 0ms, .loadVariants = 20ms});
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<MusicPlayerService> service;
  Cancellables cancellables;
  // Counts ends from both paths, so one finished song can add two.
  int trackEnds = 0;
  std::vector<std::optional<Song>> changedTo;
};

TEST_F(MusicPlayerServiceTest, MirrorsThePlayersStatusQueueAndAuthorisation) {
  player->setAuthorizationStatus(MusicAuthorizationStatus::authorized);
  auto authorised = MusicPlayerService::create(player, scheduler, console);
  // Both services share one player. With nothing run in between, only the one created after the
  // change sees authorized; the one from SetUp still has its earlier value.
  EXPECT_EQ(service->authorizationStatus().value(), MusicAuthorizationStatus::notDetermined);
  EXPECT_EQ(authorised->authorizationStatus().value(), MusicAuthorizationStatus::authorized);

  std::vector<MusicPlaybackStatus> statuses;
  std::vector<std::string> nowPlaying;
  service->playbackStatePublisher()
      .sink([&](MusicPlaybackStatus status) { statuses.push_back(status); })
      .storeIn(cancellables);
  service->nowPlayingPublisher()
      .sink([&](const auto& entry) { nowPlaying.push_back(entry ? entry->song()->id : "none"); })
      .storeIn(cancellables);

  start({kFirst});
  EXPECT_TRUE(service->isPlaying().value());
  EXPECT_FALSE(service->isPaused().value());
  EXPECT_EQ(service->currentEntry().value(), player->currentEntry());
  EXPECT_EQ(service->duration().value(), 180.0);
  EXPECT_EQ(service->lastTrackId(), "1001");

  scheduler.advance(12s);
  EXPECT_EQ(service->playbackTime().value(), 12.0);
  player->pause();
  scheduler.runUntilIdle();
  EXPECT_FALSE(service->isPlaying().value());
  EXPECT_TRUE(service->isPaused().value());
  // Neither list opens with a value from the moment of subscribing, such as stopped or "none": the
  // publishers report changes only.
  EXPECT_EQ(statuses, (std::vector{MusicPlaybackStatus::playing, MusicPlaybackStatus::paused}));
  EXPECT_EQ(nowPlaying, std::vector<std::string>{"1001"});
  EXPECT_EQ(trackEnds, 0) << "a pause far from the end is no end";
}

TEST_F(MusicPlayerServiceTest, TheSameEndIsAnnouncedByTheTimerAndAgainByTheStop) {
  start({kFirst});
  scheduler.advance(179s);
  const std::size_t before = lines().size();
  EXPECT_EQ(trackEnds, 0);

  // The tick at 179.5 s, with 0.5 s left, announces the end. At 180 s the player stops and its
  // time drops to 0.0, and the status path reports the same end again, giving two ends but one
  // announcement line.
  scheduler.advance(2s);
  EXPECT_EQ(linesSince(before),
            (std::vector<std::string>{
                "[MusicPlayerService] Track near end! time=179.5, duration=180.0",
                std::string(kAnnouncement),
                "[MusicPlayerService] Track ended (status: stopped, time: 0.0/180.0)",
            }));
  EXPECT_EQ(trackEnds, 2);
  EXPECT_TRUE(service->hasNotifiedTrackEnd());
}

TEST_F(MusicPlayerServiceTest, ASongWithoutDurationEndsOnlyThroughTheStop) {
  start({kEndless});
  // Ten minutes of playing bring no announcement from the timer. The later stop goes through the
  // status path, and the ticks in the 5 s after it add nothing.
  scheduler.advance(10min);
  EXPECT_EQ(trackEnds, 0);
  EXPECT_EQ(service->duration().value(), 0.0);

  player->stop();
  scheduler.advance(5s);
  EXPECT_EQ(trackEnds, 1);
  EXPECT_EQ(count("[MusicPlayerService] Track ended (status: stopped, time: 0.0/0.0)"), 1u);
  EXPECT_EQ(count(kAnnouncement), 0u);
}

TEST_F(MusicPlayerServiceTest, APauseNearTheEndIsAnnouncedOnceByTheTimer) {
  start({kFirst});
  scheduler.advance(seconds(178.5));
  player->pause();  // a pause 1.5 s before the end: the status path does not count it
  // The timer keeps ticking while the player is paused. It finds the time at 178.5 of 180 s and
  // announces the end, and the flag then silences the other ticks of these 5 s.
  scheduler.advance(5s);
  EXPECT_EQ(count("[MusicPlayerService] Track ended (status=paused near end)"), 1u);
  EXPECT_EQ(count(kAnnouncement), 1u);
  EXPECT_EQ(trackEnds, 1);
}

TEST_F(MusicPlayerServiceTest, AStopAfterAnAnnouncedEndIsNotAnnouncedByTheTimerUntilCleared) {
  start({kFirst});
  scheduler.advance(seconds(179.5));
  EXPECT_EQ(count(kAnnouncement), 1u);
  scheduler.advance(30s);  // stopped at the end, time back at 0
  EXPECT_EQ(count(kAnnouncement), 1u);
  EXPECT_EQ(count("[MusicPlayerService] Track ended (stopped, time reset)"), 0u);

  // The transition engine clears the flag from the task pool before a new queue.
  scheduler.pool().post([this] { service->setHasNotifiedTrackEnd(false); });
  // Covers one tick: with the flag cleared, the timer finds the player stopped at time 0,
  // announces that as an end and sets the flag again, which is why the next 30 s add no further
  // line.
  scheduler.advance(seconds(0.5));
  EXPECT_EQ(count("[MusicPlayerService] Track ended (stopped, time reset)"), 1u);
  EXPECT_EQ(count(kAnnouncement), 2u);
  scheduler.advance(30s);
  EXPECT_EQ(count(kAnnouncement), 2u);
}

TEST_F(MusicPlayerServiceTest, ANewTrackStartingClearsTheFlagForTheNextEnd) {
  start({kFirst});
  scheduler.advance(181s);
  ASSERT_TRUE(service->hasNotifiedTrackEnd());

  play();  // the same queue again, from the start
  // By the tick at 0.5 s the flag is cleared again. Another 179 s bring the time to 179.5, where
  // the second announcement depends on that reset.
  scheduler.advance(seconds(0.5));
  EXPECT_EQ(count("[MusicPlayerService] New track started, resetting flag"), 1u);
  EXPECT_FALSE(service->hasNotifiedTrackEnd());
  scheduler.advance(179s);
  EXPECT_EQ(count(kAnnouncement), 2u);
}

// One playback time and the line a single tick should write for it; nullopt means the tick writes
// nothing.
struct TimeLineCase {
  double time = 0;
  std::optional<std::string> line;
};

class MusicPlayerServiceTimeLineTest : public MusicPlayerServiceTest,
                                       public ::testing::WithParamInterface<TimeLineCase> {};

TEST_P(MusicPlayerServiceTimeLineTest, IsWrittenAtTheStartOfEachTenSeconds) {
  start({kLong});
  // Pausing freezes the time, so the tick sees exactly the value set by the seek and not one that
  // has moved on.
  player->pause();
  player->seek(GetParam().time);
  scheduler.runUntilIdle();
  // Taken after the pause and the seek have been handled, so lines they may cause are left out;
  // the advance then covers a single tick.
  const std::size_t before = lines().size();
  scheduler.advance(MusicPlayerService::kPlaybackTimeInterval);

  EXPECT_EQ(service->playbackTime().value(), GetParam().time);
  const auto written = linesSince(before);
  if (GetParam().line) {
    EXPECT_EQ(written, std::vector<std::string>{*GetParam().line});
  } else {
    EXPECT_EQ(written, std::vector<std::string>{});
  }
}

// The line appears when the time is above 0 and its whole seconds divide by 10. So 10.7 counts as
// 10 and is written, 9.9 counts as 9 and is not, and 0.3 is written while exactly 0.0 is not.
INSTANTIATE_TEST_SUITE_P(
    Ticks, MusicPlayerServiceTimeLineTest,
    ::testing::Values(
        TimeLineCase{0.0, std::nullopt},
        TimeLineCase{0.3, "[MusicPlayerService] Time: 0/600, status: paused, isPlaying: false"},
        TimeLineCase{0.8, "[MusicPlayerService] Time: 0/600, status: paused, isPlaying: false"},
        TimeLineCase{1.2, std::nullopt}, TimeLineCase{9.9, std::nullopt},
        TimeLineCase{10.2, "[MusicPlayerService] Time: 10/600, status: paused, isPlaying: false"},
        TimeLineCase{10.7, "[MusicPlayerService] Time: 10/600, status: paused, isPlaying: false"},
        TimeLineCase{11.0, std::nullopt},
        TimeLineCase{120.5,
                     "[MusicPlayerService] Time: 120/600, status: paused, isPlaying: false"}));

TEST_F(MusicPlayerServiceTest, WhilePlayingTheTimeLineComesOnTwoTicksInTen) {
  start({kLong});
  // The ticks that qualify in these 25 s are 0.5, then 10.0 and 10.5, then 20.0 and 20.5.
  scheduler.advance(25s);
  EXPECT_EQ(count("[MusicPlayerService] Time: 0/600, status: playing, isPlaying: true"), 1u)
      << "0.5 s only: the tick at 0 is not above 0";
  EXPECT_EQ(count("[MusicPlayerService] Time: 10/600, status: playing, isPlaying: true"), 2u);
  EXPECT_EQ(count("[MusicPlayerService] Time: 20/600, status: playing, isPlaying: true"), 2u);
}

TEST_F(MusicPlayerServiceTest, AQueueChangeWhileNotPlayingIsNoTrackChange) {
  start({kFirst});
  scheduler.advance(30s);
  player->pause();
  scheduler.runUntilIdle();
  // The entry changes while paused: the service takes over the new id, duration and time, yet
  // sends no track change, because that also needs the player to be playing.
  player->replaceQueue({kSecond});
  scheduler.runUntilIdle();

  EXPECT_TRUE(changedTo.empty());
  EXPECT_EQ(count("[MusicPlayerService] Track auto-advanced to: Second Wind"), 0u);
  EXPECT_EQ(service->lastTrackId(), "1002");
  EXPECT_EQ(service->duration().value(), 120.0);
  EXPECT_EQ(service->playbackTime().value(), 0.0);
}

TEST_F(MusicPlayerServiceTest, TheNextQueuedSongStartingByItselfIsATrackChange) {
  start({kFirst, kSecond});
  // The first song runs out at exactly 180 s and the second takes over without a further call to
  // play().
  scheduler.advance(180s);

  EXPECT_EQ(changedTo, std::vector<std::optional<Song>>{kSecond});
  EXPECT_EQ(count("[MusicPlayerService] Track auto-advanced to: Second Wind"), 1u);
  EXPECT_EQ(service->lastTrackId(), "1002");
  EXPECT_EQ(service->duration().value(), 120.0);
  EXPECT_EQ(service->playbackTime().value(), 0.0) << "a new entry starts at 0";

  // The first song's near-end tick set the flag. The tick 0.5 s into the second song clears it, so
  // that the one at 119.5 of 120 s can announce again.
  scheduler.advance(seconds(0.5));
  EXPECT_EQ(count("[MusicPlayerService] New track started, resetting flag"), 1u);
  scheduler.advance(119s);
  EXPECT_EQ(count("[MusicPlayerService] Track near end! time=119.5, duration=120.0"), 1u);
}

TEST_F(MusicPlayerServiceTest, TheQueueEmptyingAnnouncesAnEndOnce) {
  start({kFirst});
  player->pause();
  scheduler.runUntilIdle();
  // Measured after the pause, so the assertions below count only the end caused by emptying the
  // queue.
  const int endsBefore = trackEnds;

  player->replaceQueue({});
  scheduler.runUntilIdle();
  EXPECT_EQ(trackEnds, endsBefore + 1);
  EXPECT_EQ(count("[MusicPlayerService] Queue ended"), 1u);
  EXPECT_EQ(service->lastTrackId(), std::nullopt);
  EXPECT_FALSE(service->currentEntry().value());

  // The queue is already empty, so replacing it with another empty one is no change and must not
  // produce a second end.
  player->replaceQueue({});
  scheduler.runUntilIdle();
  EXPECT_EQ(trackEnds, endsBefore + 1);
  EXPECT_EQ(count("[MusicPlayerService] Queue ended"), 1u);
}

TEST_F(MusicPlayerServiceTest, DoesNothingOnceGone) {
  start({kFirst});
  // Dropping the service must also end its timer and its observation of the player, although the
  // scheduler and the player live on: the stop and 30 s of virtual time may then write nothing.
  service.reset();
  const std::size_t before = lines().size();
  player->stop();
  scheduler.advance(30s);
  EXPECT_EQ(lines().size(), before);
}

}  // namespace
}  // namespace quorvane
