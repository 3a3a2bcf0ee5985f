/*
 * Drives the transition engine through whole song changes in virtual time and checks what it
 * publishes, logs and does to the simulated player and device. The fixture subscribes to the
 * engine's publishers before each test and gathers their values in lists and counters. A test
 * starts a transition, advances the scheduler until it ends, then compares those records with the
 * expected walk through the phases. Cases cover the gap, the mode without it, retry, cancellation,
 * the log's limit and an unreadable format.
 */
#include "core/playback/transition_engine.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/playback/playback_fixture.hpp"
#include "core/playback/transition_error.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;

// Picks the engine's own lines out of the console, which other components write to as well.
constexpr std::string_view kPrefix = "[TransitionEngine] ";

class TransitionEngineTest : public testing::PlaybackFixture {
 protected:
  void SetUp() override {
    engine->currentPhase()
        .sink([this](TransitionPhase phase) {
          // The phase and its time are stored together, so equal indexes belong together. A test
          // that measures times must clear both lists at once.
          phases.push_back(phase);
          phaseTimes.push_back(scheduler.now());
        })
        .storeIn(cancellables);
    engine->progress()
        .sink([this](const TransitionProgress& value) { progress.push_back(value); })
        .storeIn(cancellables);
    engine->isTransitioning()
        .sink([this](bool value) { transitioning.push_back(value); })
        .storeIn(cancellables);
    // Counts errors sent to subscribers, which is separate from the error the caller of the
    // transition gets: a cancelled call fails without raising this count.
    engine->transitionErrorPublisher()
        .sink([this](const std::exception_ptr&) { ++errorsSent; })
        .storeIn(cancellables);
    engine->transitionCompletePublisher()
        .sink([this](const std::monostate&) { ++completions; })
        .storeIn(cancellables);
  }

  // Starts the call without advancing virtual time, so a test can act in the middle of a
  // transition before it finishes the outcome.
  auto transitionTo(const Song& song, double rate, std::uint32_t depth) {
    return startTask(scheduler.pool(), engine->transition(song, rate, depth));
  }
  /// Virtual time between the first entries into `from` and into `to`.
  Duration timeBetween(TransitionPhase from, TransitionPhase to) const {
    // The position found is used directly as an index, so both phases must have been recorded
    // since the lists were last cleared.
    const auto at = [this](TransitionPhase phase) {
      return phaseTimes[static_cast<std::size_t>(std::ranges::find(phases, phase) -
                                                 phases.begin())];
    };
    return at(to) - at(from);
  }

  Cancellables cancellables;
  std::vector<TransitionPhase> phases;
  std::vector<std::chrono::system_clock::time_point> phaseTimes;
  std::vector<TransitionProgress> progress;
  std::vector<bool> transitioning;
  int errorsSent = 0;
  int completions = 0;
};

// One gap setting with the estimates and the wait it must lead to. The first two estimates fit
// (200 + gap) × (1 − progress), cut to whole milliseconds: a gap of 500 gives 700 × 0.9 = 630, and
// 700 × 0.7, which falls just below 490 in floating point, gives 489.
struct GapCase {
  std::int64_t setting;
  std::vector<int> estimates;  // preparing, settingSampleRate, waitingDelay, starting
  // The gap after bounding: negative settings wait 0 ms and the largest possible one waits 60 s.
  Duration wait;
};

// Runs one engine through all settings in turn, so counts of log entries and console lines are
// compared with their values before each case, while the recorded lists are cleared.
TEST_F(TransitionEngineTest, GapModeWalksThePhasesSwitchesTheDeviceAndWaitsTheBoundedGap) {
  const std::vector<GapCase> cases = {
      {500, {630, 489, 500, 50}, 500ms},
      {0, {180, 140, 0, 50}, 0ms},
      {-300, {180, 140, 0, 50}, 0ms},
      {1200, {1260, 979, 1200, 50}, 1200ms},
      {std::numeric_limits<std::int64_t>::max(), {54180, 42140, 60000, 50}, 60s},
  };
  for (const GapCase& gapCase : cases) {
    SCOPED_TRACE(gapCase.setting);
    phases.clear();
    phaseTimes.clear();
    progress.clear();
    settings->gapDurationMs.set(gapCase.setting);
    const auto logBefore = engine->transitionLog().size();
    const auto linesBefore = lines(kPrefix).size();

    auto outcome = transitionTo(testing::kHiRes, 96000, 24);
    // The limit must exceed the longest bounded gap of 60 s plus the other steps.
    finish(outcome, 70s);
    ASSERT_TRUE(outcome->finished);
    ASSERT_FALSE(outcome->error) << outcome->errorText();

    // The first idle is the cancellation of any previous transition that every one begins with.
    EXPECT_EQ(phases, (std::vector{TransitionPhase::idle, TransitionPhase::preparing,
                                   TransitionPhase::settingSampleRate,
                                   TransitionPhase::waitingDelay, TransitionPhase::starting,
                                   TransitionPhase::completed, TransitionPhase::idle}));
    const std::vector<TransitionProgress> expected = {
        {TransitionPhase::preparing, 0.1, gapCase.estimates[0]},
        {TransitionPhase::settingSampleRate, 0.3, gapCase.estimates[1]},
        {TransitionPhase::waitingDelay, 0.5, gapCase.estimates[2]},
        {TransitionPhase::starting, 0.9, gapCase.estimates[3]},
    };
    EXPECT_EQ(progress, expected);
    // The wait may not be shorter than the gap, and may exceed it by less than 5 ms.
    EXPECT_GE(timeBetween(TransitionPhase::waitingDelay, TransitionPhase::starting), gapCase.wait);
    EXPECT_LT(timeBetween(TransitionPhase::waitingDelay, TransitionPhase::starting),
              gapCase.wait + 5ms);
    EXPECT_FALSE(engine->isTransitioning().value());
    EXPECT_EQ(dacFormat().mSampleRate, 96000);
    EXPECT_EQ(dacFormat().mBitsPerChannel, 24u);
    EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
    EXPECT_EQ(player->queue(), std::vector{testing::kHiRes});
    const auto log = engine->transitionLog();
    ASSERT_EQ(log.size(), logBefore + 1);
    EXPECT_EQ(log.back().event, "TransitionComplete");
    EXPECT_EQ(log.back().sampleRate, 96000);
    const auto written = lines(kPrefix);
    // A transition writes two lines, the current device format and then the target, so the target
    // is at linesBefore + 1.
    ASSERT_EQ(written.size(), linesBefore + 2);
    EXPECT_EQ(written[linesBefore + 1],
              "[TransitionEngine] Target format (from audioVariants): 96000 Hz / 24-bit");
  }
  // The first line of all dates from the first case, when the device had not been switched yet.
  // Later cases already start at 96000/24.
  EXPECT_EQ(lines(kPrefix).front(), "[TransitionEngine] Current device format: 44100 Hz / 16-bit");
  EXPECT_EQ(completions, 5);
  EXPECT_EQ(errorsSent, 0);
}

// With the consistent gap off, the engine reports no transition at all: no active flag, no phase
// but idle, no log entry and no completion, although the song does play.
TEST_F(TransitionEngineTest, SimpleModeSwapsTheQueueAndPlaysWithoutTouchingTheFormat) {
  settings->consistentGapEnabled.set(false);
  auto outcome = transitionTo(testing::kHiRes, 96000, 24);
  const Duration took = finish(outcome);

  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error) << outcome->errorText();
  EXPECT_EQ(took, 160ms);  // 100 ms after the stop, prepare 50 ms, play 10 ms
  EXPECT_EQ(hardware->nominalRate(dac), 44100);
  // Looks at the recorded writes as well as the rate, since a write of the value already set would
  // leave the rate unchanged.
  EXPECT_TRUE(hardware->physicalFormatWrites(firstStream(dac)).empty());
  EXPECT_TRUE(hardware->nominalRateWrites(dac).empty());
  EXPECT_EQ(std::ranges::count(transitioning, true), 0);
  // The count of idles equals the length of the list, so nothing but idle was recorded, however
  // many times.
  EXPECT_EQ(std::ranges::count(phases, TransitionPhase::idle), std::ssize(phases));
  EXPECT_TRUE(engine->transitionLog().empty());
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
  EXPECT_EQ(completions, 0);
}

// One failure mode for preparing, with the log lines it must leave. The extra time is compared
// only when the transition succeeds, so the value in the failing row plays no part.
struct PrepareCase {
  SimulatedFailure failure;
  std::vector<std::string> lines;
  bool fails;
  Duration extraTime;
};

TEST_F(TransitionEngineTest, PreparingIsRetriedOnce200MsLater) {
  const std::vector<PrepareCase> cases = {
      {SimulatedFailure::never, {}, false, 0ms},
      {SimulatedFailure::once,
       {"[TransitionEngine] prepareToPlay failed (attempt 1): prepareFailed"},
       false,
       250ms},  // the failed attempt's 50 ms and the 200 ms pause
      {SimulatedFailure::always,
       {"[TransitionEngine] prepareToPlay failed (attempt 1): prepareFailed",
        "[TransitionEngine] prepareToPlay failed (attempt 2): prepareFailed"},
       true,
       0ms},
  };
  settings->gapDurationMs.set(0);
  // The device is at the target format from here on, so each run switches it equally fast.
  finish(transitionTo(testing::kLossless, 48000, 16));
  // Set by the row without a failure, which therefore has to come first. The row that fails once
  // must then take exactly 50 + 200 = 250 ms longer.
  Duration baseline{0};
  for (const PrepareCase& prepareCase : cases) {
    SCOPED_TRACE(static_cast<int>(prepareCase.failure));
    player->injectFailure(SimulatedPlayerOperation::prepareToPlay, prepareCase.failure);
    const auto linesBefore = lines(kPrefix).size();
    const int errorsBefore = errorsSent;

    auto outcome = transitionTo(testing::kLossless, 48000, 16);
    const Duration took = finish(outcome);
    ASSERT_TRUE(outcome->finished);

    std::vector<std::string> failures;
    const auto written = lines(kPrefix);
    // Looks only at lines written by this run, and skips the format lines that every run writes
    // too.
    for (auto line = written.begin() + static_cast<std::ptrdiff_t>(linesBefore);
         line != written.end(); ++line) {
      if (line->find("prepareToPlay failed") != std::string::npos) {
        failures.push_back(*line);
      }
    }
    EXPECT_EQ(failures, prepareCase.lines);
    EXPECT_EQ(errorsSent - errorsBefore, prepareCase.fails ? 1 : 0);
    EXPECT_FALSE(engine->isTransitioning().value());
    EXPECT_EQ(engine->currentPhase().value(), TransitionPhase::idle);
    if (prepareCase.fails) {
      // After the second failure the caller gets the player's own prepareFailed error, not a
      // TransitionError.
      EXPECT_TRUE(outcome->failedWith([](const std::exception& e) {
        const auto* error = dynamic_cast<const MusicPlayerError*>(&e);
        return error != nullptr && error->errorCase() == MusicPlayerError::Case::prepareFailed;
      })) << outcome->errorText();
    } else {
      EXPECT_FALSE(outcome->error) << outcome->errorText();
      if (prepareCase.failure == SimulatedFailure::never) {
        baseline = took;
      }
      EXPECT_EQ(took - baseline, prepareCase.extraTime);
    }
  }
  player->injectFailure(SimulatedPlayerOperation::prepareToPlay, SimulatedFailure::never);
}

// The cancelled call ends while its successor is already running, so its clean-up must not reset
// the phase or the active flag, which by then describe the successor.
TEST_F(TransitionEngineTest, ANewTransitionCancelsTheRunningOneWhoseEndLeavesTheNewStateAlone) {
  auto first = transitionTo(testing::kHiRes, 96000, 24);
  scheduler.advance(400ms);  // waiting out the gap
  // The test depends on interrupting the gap, so it stops here if 400 ms no longer lands in it.
  ASSERT_EQ(engine->currentPhase().value(), TransitionPhase::waitingDelay);
  auto second = transitionTo(testing::kLossless, 48000, 16);
  // Clearing after the second call was started loses nothing: its opening idle is still recorded,
  // because it comes once time advances.
  phases.clear();
  finish(first, 1s);
  ASSERT_TRUE(first->finished);
  EXPECT_TRUE(first->failedWith([](const std::exception& e) {
    const auto* error = dynamic_cast<const TransitionError*>(&e);
    return error != nullptr && error->errorCase() == TransitionError::Case::cancelled;
  })) << first->errorText();
  // Checked between the two ends: the first call has failed, yet the engine still reports a
  // transition, the second one.
  EXPECT_FALSE(second->finished);
  EXPECT_TRUE(engine->isTransitioning().value());

  finish(second);
  // One reset by the cancellation, none by the end of the cancelled call.
  EXPECT_EQ(phases, (std::vector{TransitionPhase::idle, TransitionPhase::preparing,
                                 TransitionPhase::settingSampleRate, TransitionPhase::waitingDelay,
                                 TransitionPhase::starting, TransitionPhase::completed,
                                 TransitionPhase::idle}));
  ASSERT_TRUE(second->finished);
  EXPECT_FALSE(second->error) << second->errorText();
  EXPECT_EQ(dacFormat().mSampleRate, 48000);
  EXPECT_EQ(player->queue(), std::vector{testing::kLossless});
  // Only the second transition is logged, and the cancellation is not announced to error
  // subscribers.
  EXPECT_EQ(engine->transitionLog().size(), 1u);
  EXPECT_EQ(errorsSent, 0);
  EXPECT_FALSE(engine->isTransitioning().value());
}

// Cancelling takes effect at once for observers, while the caller learns of it when its task next
// runs.
TEST_F(TransitionEngineTest, CancellingFromOutsideEndsTheCallerWithCancelled) {
  auto outcome = transitionTo(testing::kHiRes, 96000, 24);
  scheduler.advance(120ms);
  engine->cancelCurrentTransition();
  // Checked before time advances, so the cancel call itself must have cleared the flag.
  EXPECT_FALSE(engine->isTransitioning().value());
  finish(outcome);
  EXPECT_TRUE(outcome->failedWith([](const std::exception& e) {
    return dynamic_cast<const TransitionError*>(&e) != nullptr;
  })) << outcome->errorText();
  EXPECT_EQ(engine->currentPhase().value(), TransitionPhase::idle);
  EXPECT_TRUE(engine->transitionLog().empty());
  EXPECT_EQ(errorsSent, 0);
}

// Makes 101 transitions, one more than the log holds, so exactly the oldest entry must drop out.
TEST_F(TransitionEngineTest, TheLogKeepsTheLatestHundredTransitions) {
  settings->gapDurationMs.set(0);
  std::vector<TransitionLogEntry> firstTwo;
  for (int i = 0; i < 101; ++i) {
    auto outcome = transitionTo(testing::kLossy, 48000, 16);
    finish(outcome);
    ASSERT_FALSE(outcome->error) << outcome->errorText();
    if (i == 1) {
      // Taken after the second transition, while the log holds just two entries. The second must
      // be at the front after the 101st; the inequality below shows that the two entries can be
      // told apart.
      firstTwo = engine->transitionLog();
    }
  }
  const auto log = engine->transitionLog();
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log.front(), firstTwo[1]);
  EXPECT_NE(log.front(), firstTwo[0]);
}

TEST_F(TransitionEngineTest, AnUnreadableDeviceFormatLeavesOutTheFormatLines) {
  // Makes reading the stream's physical format fail from here on, before the engine has looked at
  // it.
  hardware->failCalls(HalCall::get, kAudioStreamPropertyPhysicalFormat, -50);
  settings->gapDurationMs.set(0);
  auto outcome = transitionTo(testing::kLossy, 48000, 16);
  finish(outcome);
  // Only the end of the call is required, not its success, since switching the device reads the
  // same property.
  EXPECT_TRUE(outcome->finished);
  EXPECT_TRUE(lines(kPrefix).empty());
  // It went on to switch the device (which then reads the format too, and may fail).
  EXPECT_NE(std::ranges::find(phases, TransitionPhase::settingSampleRate), phases.end());
}

}  // namespace
}  // namespace quorvane
