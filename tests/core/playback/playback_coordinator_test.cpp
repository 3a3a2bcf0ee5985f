/*
 * Checks how a playback coordinator reacts to track ends, chooses an output format, recovers from
 * a failed resume, handles a change of output device and stops. Asynchronous calls are started as
 * tasks on the scheduler's pool and make progress while the test advances virtual time. States and
 * errors sent by the coordinator collect in two vectors through subscriptions made in SetUp, and
 * console lines show which branch was taken. The engine, service, player and cache belong to the
 * fixture, so a test can inspect them directly when the coordinator's own state is not enough.
 */
#include "core/playback/playback_coordinator.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/playback/playback_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::kCached;
using testing::kHiRes;
using testing::kLossless;
using testing::kLossy;
using testing::kUnlisted;
using testing::startTask;

constexpr std::string_view kPrefix = "[PlaybackCoordinator] ";

std::string line(std::string_view text) {
  return std::string(kPrefix) + std::string(text);
}

class PlaybackCoordinatorTest : public testing::PlaybackFixture {
 protected:
  // Subscribes before time moves, then allows 1 ms for work queued by the creation, so that it
  // does not land in the middle of a test.
  void SetUp() override {
    coordinator = makeCoordinator();
    coordinator->stateChangePublisher()
        .sink([this](const PlaybackState& state) { states.push_back(state); })
        .storeIn(cancellables);
    coordinator->errorPublisher()
        .sink([this](const PlaybackError& error) { errors.push_back(error); })
        .storeIn(cancellables);
    scheduler.advance(1ms);
  }

  // Plays from index 0 and waits for the task. finish() gives up silently at its limit, so
  // completion is asserted separately from the state reached.
  void playTo(std::vector<Song> songs) {
    auto outcome = startTask(scheduler.pool(), coordinator->play(std::move(songs), 0));
    finish(outcome);
    ASSERT_TRUE(outcome->finished);
    ASSERT_EQ(coordinator->state().value().stateCase(), PlaybackState::Case::playing);
  }
  void pause() {
    coordinator->pause();  // posted to the main executor
    scheduler.advance(1ms);
    ASSERT_EQ(coordinator->state().value().stateCase(), PlaybackState::Case::paused);
  }
  /// The states sent since `from`, a repeated state counted once.
  [[nodiscard]] std::vector<PlaybackState> statesSince(std::size_t from) const {
    // Only neighbours are merged: playing, playing, paused becomes playing, paused, but playing,
    // paused, playing keeps all three. The order of changes is thus preserved while repeats are
    // ignored.
    std::vector<PlaybackState> distinct;
    for (std::size_t i = from; i < states.size(); ++i) {
      if (distinct.empty() || !(distinct.back() == states[i])) {
        distinct.push_back(states[i]);
      }
    }
    return distinct;
  }
  [[nodiscard]] std::vector<std::string> linesSince(std::size_t from) const {
    const auto all = lines(kPrefix);
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  std::shared_ptr<PlaybackCoordinator> coordinator;
  Cancellables cancellables;
  std::vector<PlaybackState> states;
  std::vector<PlaybackError> errors;
};

TEST_F(PlaybackCoordinatorTest, ATrackEndWithAnEmptyQueueStops) {
  // Nothing was played before, so the index and the queue count are both 0. Running out of songs
  // ends in idle and is not an error.
  auto outcome = startTask(scheduler.pool(), coordinator->handleTrackEnded());
  finish(outcome);
  EXPECT_EQ(lines(kPrefix),
            (std::vector{line(">>> handleTrackEnded called <<<"),
                         line("isAdvancingToNext=false, isTransitioning=false, queueIndex=0, "
                              "queueCount=0"),
                         line("End of queue reached")}));
  EXPECT_EQ(coordinator->state().value(), PlaybackState::idle());
  EXPECT_FALSE(coordinator->currentSong().value());
  EXPECT_TRUE(errors.empty());
}

TEST_F(PlaybackCoordinatorTest, ATrackEndIsIgnoredWhileTransitioningOrAdvancing) {
  auto playing = startTask(scheduler.pool(), coordinator->play({kHiRes, kLossless, kLossy}, 0));
  // Stops partway through the first song's transition, as the assertion below confirms. A track
  // end arriving now must not start a second move through the queue.
  scheduler.advance(150ms);
  ASSERT_TRUE(engine->isTransitioning().value());
  auto duringTransition = startTask(scheduler.pool(), coordinator->handleTrackEnded());
  scheduler.advance(1ms);
  EXPECT_EQ(lines(kPrefix).back(), line("Transition in progress, ignoring track ended event"));
  finish(playing);

  auto advancing = startTask(scheduler.pool(), coordinator->handleTrackEnded());
  // Two ends started before time moves, as when one song end is reported twice. One is still
  // advancing when the other runs, so the index goes from 0 to 1 and not to 2.
  auto duplicate = startTask(scheduler.pool(), coordinator->handleTrackEnded());
  scheduler.advance(1ms);
  EXPECT_EQ(lines(kPrefix).back(), line("Already advancing, ignoring"));
  finish(advancing);
  EXPECT_EQ(coordinator->currentQueueIndex(), 1u);
  EXPECT_EQ(coordinator->state().value(), PlaybackState::playing(kLossless.id));
  // The guard has to be released afterwards, or later track ends would be ignored as duplicates.
  EXPECT_FALSE(coordinator->isAdvancingToNext());
}

// A song, the format expected for it, the lines that show the branch taken, and how many variant
// requests that branch makes to the player.
struct FormatCase {
  Song song;
  PlaybackCoordinator::TargetFormat format;
  std::vector<std::string> lines;  // each a prefix of the line written
  std::size_t fetches;
};

// Works on a copy, so the shared song constants stay without a header.
Song withHeader(Song song, SongFileFormat header) {
  song.fileFormat = header;
  return song;
}

TEST_F(PlaybackCoordinatorTest, TheFormatComesFromTheFilesHeaderElseTheCacheElseTheVariantHint) {
  // Seeds the cache for one song, which is then tried with a full header, with a header lacking a
  // bit depth, and with none.
  cache->storeFormat(kCached.id, 88200, 24);
  // Formats taken from a header carry this source label; the cache and hint cases leave the third
  // field at its default.
  const std::string header(TransitionEngine::kFileHeaderSource);
  // The cases go from the strongest source to the weakest. A header with a bit depth wins
  // outright. One with depth 0 supplies its rate, with 16 bits filled in, but gives way to a
  // cached format: 44100 / 0 on the seeded song yields 88200 / 24. With neither, the variants are
  // fetched and mapped: high-resolution gives 96000 / 24, the others 48000 / 16, and a failed
  // fetch counts as an empty list.
  const std::vector<FormatCase> cases = {
      {withHeader(kLossless, {44100, 16}),
       {44100, 16, header},
       {line("Using the file's own format for 'Paper Moons': 44100 Hz / 16-bit")},
       0},
      // The header outranks what the cache holds (a guess, or another user's report).
      {withHeader(kCached, {96000, 24}),
       {96000, 24, header},
       {line("Using the file's own format for 'North Window': 96000 Hz / 24-bit")},
       0},
      // A lossy file: its rate, unless its format was learnt.
      {withHeader(kLossy, {44100, 0}),
       {44100, 16, header},
       {line("Using the file's own rate for 'Static Bloom': 44100 Hz / 16-bit (lossy, no depth "
             "of its own)")},
       0},
      {withHeader(kCached, {44100, 0}), {88200, 24}, {line("Using CACHED format")}, 0},
      {kCached, {88200, 24}, {line("Using CACHED format for 'North Window'")}, 0},
      {kHiRes,
       {96000, 24},
       {line("No cache for 'Glass Harbour', using audioVariants hint"),
        line("Song: Glass Harbour, audioVariants: [\"Lossless\", \"High-Resolution Lossless\"]"),
        line("-> Hi-Res Lossless hint, using 96000 Hz / 24-bit")},
       1},
      {kLossless,
       {48000, 16},
       {line("No cache for 'Paper Moons', using audioVariants hint"),
        line("Song: Paper Moons, audioVariants: [\"Lossless\"]"),
        line("-> Standard Lossless hint, using 48000 Hz / 16-bit")},
       1},
      {kLossy,
       {48000, 16},
       {line("No cache for 'Static Bloom', using audioVariants hint"),
        line("Song: Static Bloom, audioVariants: [\"Lossy Stereo\"]"),
        line("-> Lossy/Unknown hint, using 48000 Hz / 16-bit")},
       1},
      {kUnlisted,
       {48000, 16},
       {line("No cache for 'Not In The Catalogue', using audioVariants hint"),
        line("Failed to fetch audioVariants: "),
        line("Song: Not In The Catalogue, audioVariants: []"),
        line("-> Lossy/Unknown hint, using 48000 Hz / 16-bit")},
       1},
  };
  for (const FormatCase& formatCase : cases) {
    SCOPED_TRACE(formatCase.song.title);
    const auto linesBefore = lines(kPrefix).size();
    // The player's call count is cumulative across the cases, so the number before the call is
    // subtracted below.
    const auto fetchesBefore = player->callCount(SimulatedPlayerOperation::loadAudioVariants);
    auto outcome = startTask(scheduler.pool(), coordinator->determineFormat(formatCase.song));
    finish(outcome);
    ASSERT_TRUE(outcome->value);
    EXPECT_EQ(*outcome->value, formatCase.format);
    const auto written = linesSince(linesBefore);
    // An ASSERT, because the loop below uses positions in written to index formatCase.lines.
    ASSERT_EQ(written.size(), formatCase.lines.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_TRUE(written[i].starts_with(formatCase.lines[i])) << written[i];
    }
    EXPECT_EQ(player->callCount(SimulatedPlayerOperation::loadAudioVariants) - fetchesBefore,
              formatCase.fetches);
  }
  EXPECT_FALSE(cache->getFormat(kHiRes.id));  // a hint is not learnt
}

TEST_F(PlaybackCoordinatorTest, AFailingResumeGoesToErrorThenRecoversTheTrack) {
  playTo({kLossless});
  pause();
  // Starts one entry back, at the paused state, so the expected sequence shows where the resume
  // began. playTo() and pause() have already filled states, so the subtraction cannot wrap below
  // zero.
  const auto from = states.size() - 1;
  // The failure hits one play call: the resume fails, and the play made by the recovery succeeds.
  player->injectFailure(SimulatedPlayerOperation::play, SimulatedFailure::once);
  auto outcome = startTask(scheduler.pool(), coordinator->resume());
  // Covers the error, the recovery and the new start. The 3 s song starts again within this
  // window, so it is still playing at the end.
  scheduler.advance(3s);

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].errorCase(), PlaybackError::Case::unknown);
  // Using errors[0] ties the two publishers together: the error state has to carry an error equal
  // to the one errorPublisher sent.
  EXPECT_EQ(statesSince(from),
            (std::vector{PlaybackState::paused(kLossless.id), PlaybackState::error(errors[0]),
                         PlaybackState::recovering(), PlaybackState::preparingTrack(kLossless.id),
                         PlaybackState::playing(kLossless.id)}));
  EXPECT_FALSE(coordinator->isRecovering());
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
}

// The state to reach before the device changes and the states that should follow; an empty list
// means the change sends no new state.
struct DeviceChangeCase {
  std::string name;
  PlaybackState::Case before;
  std::vector<PlaybackState::Case> after;
};

TEST_F(PlaybackCoordinatorTest, ADeviceChangePausesAndResumesOnlyWhilePlaying) {
  const std::vector<DeviceChangeCase> cases = {
      {"idle", PlaybackState::Case::idle, {}},
      {"paused", PlaybackState::Case::paused, {}},
      {"playing",
       PlaybackState::Case::playing,
       {PlaybackState::Case::paused, PlaybackState::Case::playing}},
  };
  // Offers 48000 Hz as the DAC does, the rate the hint for kLossy leads to, so the song can play
  // on either device.
  const AudioObjectId headphones =
      addDevice("Headphones", testing::singleRates({44100, 48000}), 48000, 16, false);
  for (const DeviceChangeCase& deviceCase : cases) {
    SCOPED_TRACE(deviceCase.name);
    // Brings the coordinator back to idle for the next case; the default device stays as the
    // previous case left it.
    coordinator->stop();
    scheduler.advance(1ms);
    if (deviceCase.before != PlaybackState::Case::idle) {
      playTo({kLossy});
    }
    if (deviceCase.before == PlaybackState::Case::paused) {
      pause();
    }
    const auto statusBefore = player->playbackStatus();
    const auto from = states.size();
    // Switches to whichever of the two devices is not the default now, so each pass makes a real
    // change.
    hardware->setDefaultOutputDevice(hardware->defaultOutputDevice() == dac ? headphones : dac);
    // Long enough for the pause and the resume, but short of the end of the 3 s song, which would
    // add states of its own.
    scheduler.advance(1s);

    std::vector<PlaybackState::Case> after;
    for (const auto& state : statesSince(from)) {
      after.push_back(state.stateCase());
    }
    EXPECT_EQ(after, deviceCase.after);
    EXPECT_EQ(player->playbackStatus(), statusBefore);
  }
}

TEST_F(PlaybackCoordinatorTest, StopCancelsARunningTransitionAndEndsIdleWithoutError) {
  auto outcome = startTask(scheduler.pool(), coordinator->play({kHiRes, kLossless}, 0));
  scheduler.advance(300ms);
  ASSERT_TRUE(engine->isTransitioning().value());
  coordinator->stop();
  // Runs well past the time a transition needs, so a start that slipped through the cancellation
  // would show up as a playing state.
  scheduler.advance(3s);

  // A cancelled play() still has to complete and not hang, and the cancellation must not be sent
  // as an error.
  EXPECT_TRUE(outcome->finished);
  EXPECT_EQ(statesSince(0),
            (std::vector{PlaybackState::preparingTrack(kHiRes.id), PlaybackState::idle()}));
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(engine->isTransitioning().value());
  EXPECT_FALSE(coordinator->currentSong().value());
  EXPECT_TRUE(coordinator->currentQueue().empty());
  EXPECT_NE(player->playbackStatus(), MusicPlaybackStatus::playing);
}

TEST_F(PlaybackCoordinatorTest, MirrorsTheServiceAndTheAuthorisation) {
  EXPECT_FALSE(coordinator->isAuthorized().value());
  player->setAuthorizationStatus(MusicAuthorizationStatus::authorized);
  auto authorised = makeCoordinator();  // its check updates the service both observe
  scheduler.advance(1ms);
  EXPECT_TRUE(authorised->isAuthorized().value());
  EXPECT_TRUE(coordinator->isAuthorized().value());

  playTo({kLossy});
  scheduler.advance(1s);
  EXPECT_EQ(coordinator->currentSong().value(), kLossy);
  EXPECT_EQ(coordinator->duration().value(), 3.0);
  // The service updates the time on its 0.5 s ticks, so after 1 s the value can lag by up to half
  // a second; hence a lower bound and not an exact time.
  EXPECT_GT(coordinator->playbackTime().value(), 0.5);
}

}  // namespace
}  // namespace quorvane
