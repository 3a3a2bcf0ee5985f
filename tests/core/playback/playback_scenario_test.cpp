// A queue of five songs of mixed formats played to its end in virtual time, as the
// application plays it: track ends come from the simulated player through the service.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/playback/playback_coordinator.hpp"
#include "core/playback/playback_fixture.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;
using Format = PlaybackCoordinator::TargetFormat;

// One run of the scenario: the player operation that fails on its next call, if there is one, and
// what that failure may cost. The recovery count is also the number of errors the listener must
// see.
struct Injection {
  std::string name;
  std::optional<SimulatedPlayerOperation> failingOnce;
  int recoveries;
  // The format the device must have while the first song plays. The other four are the same in
  // each run, because the injected failure is used up before they start.
  Format firstFormat;
};

void PrintTo(const Injection& injection, std::ostream* out) {
  *out << injection.name;
}

class PlaybackScenarioTest : public testing::PlaybackFixture,
                             public ::testing::WithParamInterface<Injection> {};

// Runs the whole queue once per injection. Sinks record states, errors and phases while virtual
// time advances, and the checks afterwards compare these records with what five songs plus the
// expected recoveries should give.
TEST_P(PlaybackScenarioTest, AQueueOfMixedFormatsPlaysToItsEnd) {
  const Injection& injection = GetParam();
  const std::vector<Song> queue = {testing::kHiRes, testing::kLossless, testing::kLossy,
                                   testing::kCached, testing::kEcho};
  // The last two expected formats, 88200/24 and 44100/16, come from these entries, so they must be
  // stored before the queue starts.
  cache->storeFormat(testing::kCached.id, 88200, 24);
  cache->storeFormat(testing::kEcho.id, 44100, 16);
  const std::vector<Format> expectedFormats = {
      injection.firstFormat, {48000, 16}, {48000, 16}, {88200, 24}, {44100, 16}};
  settings->gapDurationMs.set(300);

  auto coordinator = makeCoordinator();
  Cancellables cancellables;
  std::vector<std::string> played;
  std::vector<Format> formatsWhenPlaying;
  std::vector<PlaybackError> errors;
  int recoveries = 0;
  bool endedIdle = false;
  coordinator->stateChangePublisher()
      .sink([&](const PlaybackState& state) {
        // Playing can be published more than once for a song, so an id is taken only when it
        // differs from the last one. The track id is dereferenced only in the playing case.
        if (state.stateCase() == PlaybackState::Case::playing &&
            (played.empty() || played.back() != *state.trackId())) {
          played.push_back(*state.trackId());
          // Read inside the sink, at the moment playing is announced, so a format switched too
          // late would be recorded as the old one.
          formatsWhenPlaying.push_back({dacFormat().mSampleRate, dacFormat().mBitsPerChannel});
        }
        recoveries += state.stateCase() == PlaybackState::Case::recovering ? 1 : 0;
        // Overwritten by each state, so at the end it tells whether the last published state was
        // idle.
        endedIdle = state == PlaybackState::idle();
      })
      .storeIn(cancellables);
  coordinator->errorPublisher()
      .sink([&](const PlaybackError& error) { errors.push_back(error); })
      .storeIn(cancellables);
  std::vector<TransitionPhase> phases;
  std::vector<std::chrono::system_clock::time_point> waitStarts;
  std::vector<std::chrono::system_clock::time_point> starts;
  engine->currentPhase()
      .sink([&](TransitionPhase phase) {
        // Repeats are collapsed because a transition ends with idle and the next one begins with
        // idle again.
        if (phases.empty() || phases.back() != phase) {
          phases.push_back(phase);
        }
        if (phase == TransitionPhase::waitingDelay) {
          waitStarts.push_back(scheduler.now());
        } else if (phase == TransitionPhase::starting) {
          starts.push_back(scheduler.now());
        }
      })
      .storeIn(cancellables);
  // Set before play is started, so the first song's transition is the one that meets the failure.
  if (injection.failingOnce) {
    player->injectFailure(*injection.failingOnce, SimulatedFailure::once);
  }

  auto outcome = startTask(scheduler.pool(), coordinator->play(queue, 0));
  scheduler.advance(60s);

  EXPECT_TRUE(outcome->finished);
  std::vector<std::string> ids;
  for (const Song& song : queue) {
    ids.push_back(song.id);
  }
  EXPECT_EQ(played, ids);
  EXPECT_EQ(formatsWhenPlaying, expectedFormats);  // switched before each song plays
  EXPECT_EQ(recoveries, injection.recoveries);
  EXPECT_EQ(errors.size(), static_cast<std::size_t>(injection.recoveries));

  // One idle stands for whatever idles come before the first preparing. Without recovery the list
  // has 1 + 5 × 6 = 31 phases; with one recovery it has 1 + 5 + 5 × 6 = 36, as the failed attempt
  // lacks completed.
  std::vector<TransitionPhase> expectedPhases = {TransitionPhase::idle};
  for (int transition = 0; transition < 5 + injection.recoveries; ++transition) {
    if (transition == 0 && injection.recoveries > 0) {
      // The failed attempt stops at its failing step, then returns to idle.
      expectedPhases.insert(
          expectedPhases.end(),
          {TransitionPhase::preparing, TransitionPhase::settingSampleRate,
           TransitionPhase::waitingDelay, TransitionPhase::starting, TransitionPhase::idle});
      continue;
    }
    expectedPhases.insert(expectedPhases.end(),
                          {TransitionPhase::preparing, TransitionPhase::settingSampleRate,
                           TransitionPhase::waitingDelay, TransitionPhase::starting,
                           TransitionPhase::completed, TransitionPhase::idle});
  }
  EXPECT_EQ(phases, expectedPhases);
  // The loop pairs the two lists by index, so it must not run when their lengths differ.
  ASSERT_EQ(waitStarts.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - waitStarts[i], 300ms);
  }
  EXPECT_TRUE(endedIdle);
  EXPECT_EQ(coordinator->state().value(), PlaybackState::idle());
  EXPECT_FALSE(coordinator->currentSong().value());
  // Five entries even after a recovery: the failed attempt is not logged.
  EXPECT_EQ(engine->transitionLog().size(), 5u);
  const auto written = lines("[PlaybackCoordinator] ");
  // The last end is announced twice (near its end, then as the player stops): both stop.
  EXPECT_GE(std::ranges::count(written, "[PlaybackCoordinator] End of queue reached"), 1);
}

// A failing play costs a recovery, while a failing prepare is retried within the same transition
// and costs none. When the variants can't be loaded, the first song plays at 48000/16 instead of
// 96000/24. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Injections, PlaybackScenarioTest,
    ::testing::Values(
        Injection{"noFailure", std::nullopt, 0, {96000, 24}},
        Injection{"playFailsOnce", SimulatedPlayerOperation::play, 1, {96000, 24}},
        Injection{"prepareFailsOnce", SimulatedPlayerOperation::prepareToPlay, 0, {96000, 24}},
        Injection{"variantsFailOnce", SimulatedPlayerOperation::loadAudioVariants, 0, {48000, 16}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
