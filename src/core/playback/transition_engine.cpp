/*
 * Runs a track change as a coroutine sequence that a newer change can overtake at any await.
 * transition() takes a generation number on main, spawns the sequence on the pool and waits for
 * its outcome through a one-shot continuation. Two mechanisms work together: the task's
 * cancellation stops the sequence at its checks, and comparing generations keeps an overtaken
 * sequence from writing phase, progress or log entries over its successor's. Device switches also
 * go to the switch history, including those after which the music did not start.
 */
#include "core/playback/transition_engine.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <utility>

#include "core/history/recorded_switch.hpp"
#include "core/playback/transition_error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kPrefix = "[TransitionEngine] ";

/// What the estimates start from: the two 100 ms steps around the gap.
constexpr std::int64_t kStepsMs = 200;

/// An estimate as the integer sum converted to a double, scaled, truncated toward zero.
int estimate(std::int64_t sumMs, double factor) {
  return static_cast<int>(static_cast<double>(sumMs) * factor);
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, so
// callers test for a failure first.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

/// Runs a transition task and hands how it ended to the one awaiting it.
Task<void> runAndReport(std::shared_ptr<TransitionEngine> keepAlive, Task<void> body,
                        std::shared_ptr<OneShotContinuation<void>> done) {
  try {
    co_await std::move(body);
    done->complete();
  } catch (...) {
    done->completeWithError(std::current_exception());
  }
  // Drops this reference to the engine once the outcome is handed over, rather than when the
  // coroutine frame is destroyed. Until then it keeps the engine alive for the body, which uses it
  // through a plain this.
  keepAlive.reset();
}

}  // namespace

std::shared_ptr<TransitionEngine> TransitionEngine::create(
    std::shared_ptr<MusicPlayerService> musicPlayerService,
    std::shared_ptr<SampleRateController> sampleRateController,
    std::shared_ptr<AppSettings> settings, std::shared_ptr<AudioFormatCache> formatCache,
    Scheduler& scheduler, std::shared_ptr<Console> console,
    std::shared_ptr<SwitchHistory> switchHistory) {
  // The constructor is private, which rules out make_shared. Shared ownership is required, since
  // transition() calls shared_from_this().
  return std::shared_ptr<TransitionEngine>(new TransitionEngine(
      std::move(musicPlayerService), std::move(sampleRateController), std::move(settings),
      std::move(formatCache), scheduler, std::move(console), std::move(switchHistory)));
}

TransitionEngine::TransitionEngine(std::shared_ptr<MusicPlayerService> musicPlayerService,
                                   std::shared_ptr<SampleRateController> sampleRateController,
                                   std::shared_ptr<AppSettings> settings,
                                   std::shared_ptr<AudioFormatCache> formatCache,
                                   Scheduler& scheduler, std::shared_ptr<Console> console,
                                   std::shared_ptr<SwitchHistory> switchHistory)
    : musicPlayerService_(std::move(musicPlayerService)),
      sampleRateController_(std::move(sampleRateController)),
      settings_(std::move(settings)),
      formatCache_(std::move(formatCache)),
      scheduler_(scheduler),
      console_(std::move(console)),
      switchHistory_(std::move(switchHistory)) {}

TransitionEngine::~TransitionEngine() = default;

// Returns a copy, so the caller can go through it while new entries are added.
std::vector<TransitionLogEntry> TransitionEngine::transitionLog() const {
  std::lock_guard lock(logMutex_);
  return transitionLog_;
}

// A setting of -50 gives 0 and 90000 gives 60000. The setting is read afresh on each call, so a
// change made during a transition affects its later steps.
std::int64_t TransitionEngine::boundedGapMs() const {
  return std::clamp<std::int64_t>(settings_->gapDurationMs.value(), 0, kMaxGapMs);
}

void TransitionEngine::cancelCurrentTransition() {
  // Bumped before the reset, so the cancelled sequence already counts as outdated when it next
  // compares generations, even if it has not yet noticed the cancellation.
  ++generation_;
  if (currentTransitionTask_) {
    currentTransitionTask_->cancel();
  }
  currentTransitionTask_.reset();
  isTransitioning_.set(false);
  currentPhase_.set(TransitionPhase::idle);
}

Task<void> TransitionEngine::transition(Song song, double sampleRate,
                                        std::optional<std::uint32_t> bitDepth,
                                        std::string formatSource) {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  cancelCurrentTransition();

  // This branch stores no task and publishes no phase, completion or history record, so
  // cancelCurrentTransition() has nothing of it to cancel.
  if (!settings_->consistentGapEnabled.value()) {
    co_await resumeOn(scheduler_.pool());
    player().stop();
    co_await sleep(kStopSettle);
    co_await prepareQueue(std::move(song));
    co_await player().play();
    co_return;
  }

  auto done = std::make_shared<OneShotContinuation<void>>();
  // On main, so a transition started meanwhile either cancels this one or is cancelled by it.
  if (currentTransitionTask_) {
    currentTransitionTask_->cancel();
  }
  const Generation generation = ++generation_;
  currentTransitionTask_ =
      spawn(scheduler_.pool(),
            runAndReport(self,
                         runTransitionSequence(generation, std::move(song), std::move(formatSource),
                                               sampleRate, bitDepth),
                         done),
            std::stop_source());
  // The task may already be running, but its first phase has to go through main, which this code
  // occupies until the await below.
  isTransitioning_.set(true);

  std::exception_ptr failure;
  try {
    co_await done->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    finishIfCurrent(generation);
    co_return;
  }
  // The sequence ends with the runtime's CancellationError; callers get the engine's own error
  // instead, and the error stream stays silent.
  if (isCancellation(failure)) {
    finishIfCurrent(generation);
    throw TransitionError::cancelled();
  }
  transitionErrorPublisher_.send(failure);
  finishIfCurrent(generation);
  std::rethrow_exception(failure);
}

// The order matters: the player is stopped and the queue loaded before the device changes format,
// and the gap comes after the switch. A song that cannot be prepared therefore leaves the device
// untouched.
Task<void> TransitionEngine::runTransitionSequence(Generation generation, Song song,
                                                   std::string formatSource, double sampleRate,
                                                   std::optional<std::uint32_t> bitDepth) {
  SwitchRecord draft = SwitchRecord::asked(scheduler_.now(), SwitchReason::inAppPlayback,
                                           {sampleRate, bitDepth.value_or(0)}, song.id, song.title);
  player().stop();
  co_await sleep(kStopSettle);

  co_await publishPhase(generation, TransitionPhase::preparing, 0.1,
                        estimate(boundedGapMs() + kStepsMs, 0.9));
  co_await prepareQueue(std::move(song));

  // Last check before the device is switched: a transition cancelled while the queue was loading
  // ends here.
  co_await checkCancellation();
  logStreamFormat(sampleRate, bitDepth, formatSource);
  co_await publishPhase(generation, TransitionPhase::settingSampleRate, 0.3,
                        estimate(boundedGapMs() + kStepsMs, 0.7));
  RecordedSwitch done =
      co_await switchAndRecord(sampleRateController_, std::move(draft), scheduler_);
  // The failure arrives as a value beside the record, so a failed switch can still be saved. A
  // cancelled one leaves no record.
  if (done.failure) {
    if (!isCancellation(done.failure)) {
      recordSwitch(std::move(done.record));
    }
    std::rethrow_exception(done.failure);
  }
  try {
    co_await playAfterGap(generation, sampleRate);
  } catch (...) {
    recordSwitch(std::move(done.record));  // switched, but the music did not start
    throw;
  }
  // Measured once the song has started, so it includes the gap. The records saved on the failure
  // paths above do not get this value.
  done.record.silenceMs = millisecondsBetween(done.record.at, scheduler_.now());
  recordSwitch(std::move(done.record));
}

void TransitionEngine::recordSwitch(SwitchRecord record) {
  if (switchHistory_) {
    switchHistory_->record(std::move(record));
  }
}

Task<void> TransitionEngine::playAfterGap(Generation generation, double sampleRate) {
  co_await checkCancellation();
  co_await publishPhase(generation, TransitionPhase::waitingDelay, 0.5, boundedGapMs());
  if (const std::int64_t gap = boundedGapMs(); gap > 0) {
    co_await sleep(std::chrono::milliseconds(gap));
  }

  co_await checkCancellation();
  co_await publishPhase(generation, TransitionPhase::starting, 0.9, 50);
  // Publishing went through main, where a cancellation may have run meanwhile; without this second
  // check the player could start a song already replaced.
  co_await checkCancellation();
  co_await player().play();
  co_await completeIfCurrent(generation, sampleRate);
}

// Leaves by success or by rethrowing the last failure. With two attempts, a first failure is
// logged and followed by a 200 ms pause, and a second is logged and thrown. The song is copied
// into the queue each time because a retry needs it again.
Task<void> TransitionEngine::prepareQueue(Song song) {
  for (int attempt = 1;; ++attempt) {
    musicPlayerService_->setHasNotifiedTrackEnd(false);
    player().replaceQueue({song});
    std::exception_ptr failure;
    try {
      co_await player().prepareToPlay();
      co_return;
    } catch (...) {
      // Kept for use after the handler, since C++ does not allow co_await inside a catch block and
      // the retry has to sleep.
      failure = std::current_exception();
    }
    console_->line(std::string(kPrefix) + "prepareToPlay failed (attempt " +
                   std::to_string(attempt) + "): " + describe(failure));
    if (attempt >= maxRetryCount_) {
      std::rethrow_exception(failure);
    }
    co_await sleep(kPrepareRetryDelay);
  }
}

Task<void> TransitionEngine::publishPhase(Generation generation, TransitionPhase phase,
                                          double fraction, std::int64_t estimatedRemainingMs) {
  co_await resumeOn(scheduler_.main());
  // An outdated sequence is skipped here, not stopped; stopping it is left to the cancellation
  // checks. The hop back to the pool happens either way, so the caller goes on off main.
  if (generation == generation_) {
    currentPhase_.set(phase);
    progress_.set(TransitionProgress{phase, fraction, static_cast<int>(estimatedRemainingMs)});
  }
  co_await resumeOn(scheduler_.pool());
}

void TransitionEngine::finishIfCurrent(Generation generation) {
  if (generation != generation_) {
    return;  // cancelled: the cancellation reset the state, a newer transition may own it
  }
  currentTransitionTask_.reset();
  isTransitioning_.set(false);
  currentPhase_.set(TransitionPhase::idle);
}

Task<void> TransitionEngine::completeIfCurrent(Generation generation, double sampleRate) {
  co_await resumeOn(scheduler_.main());
  if (generation != generation_) {
    // Superseded while play() ran: report it as cancelled, as a check would have.
    throw CancellationError();
  }
  currentPhase_.set(TransitionPhase::completed);
  {
    std::lock_guard lock(logMutex_);
    // At 100 entries the oldest goes before the new one is added, so the size never passes the
    // limit.
    if (transitionLog_.size() >= kMaxLogEntries) {
      transitionLog_.erase(transitionLog_.begin());
    }
    transitionLog_.push_back(TransitionLogEntry{.id = Uuid::random(),
                                                .timestamp = scheduler_.now(),
                                                .fromState = "Idle",
                                                .toState = "Playing",
                                                .event = "TransitionComplete",
                                                .sampleRate = sampleRate});
  }
  // Sent after the log's lock is released, so a subscriber can call transitionLog() without
  // deadlock on the non-recursive mutex.
  transitionCompletePublisher_.send(std::monostate{});
}

void TransitionEngine::logStreamFormat(double sampleRate, std::optional<std::uint32_t> bitDepth,
                                       const std::string& formatSource) {
  AudioStreamBasicDescription current;
  try {
    current = sampleRateController_->getCurrentStreamFormat();
  } catch (const std::exception&) {
    return;  // unreadable: no format lines, the transition goes on
  }
  // Rates are cast to integers because to_string() on a double would print 44100.000000. In the
  // target line, a bit depth that was not given shows as 0-bit.
  console_->line(std::string(kPrefix) + "Current device format: " +
                 std::to_string(static_cast<long long>(current.mSampleRate)) + " Hz / " +
                 std::to_string(current.mBitsPerChannel) + "-bit");
  console_->line(std::string(kPrefix) + "Target format (from " + formatSource +
                 "): " + std::to_string(static_cast<long long>(sampleRate)) + " Hz / " +
                 std::to_string(bitDepth.value_or(0)) + "-bit");
}

}  // namespace quorvane
