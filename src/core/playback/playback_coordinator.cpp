/*
 * Runs a queue of songs one at a time, choosing a format for each, handing both to the transition
 * engine and publishing the resulting state. Events from the player service and the device manager
 * arrive through bindings; simple values are copied at once, while track ends, track changes and
 * device changes start tasks that hop to the main executor before touching a field. A track end
 * moves the index and goes back through playCurrentTrack(), and so does a recovery after an error.
 * Since these tasks suspend, they rely on shared marks: stopCount_ tells a waiting start that
 * playback was stopped, and isAdvancingToNext_ and isRecovering_ turn away overlapping runs.
 */
#include "core/playback/playback_coordinator.hpp"

#include <algorithm>
#include <utility>

#include "core/audio/sample_rate_error.hpp"
#include "core/formats/plausible_format.hpp"
#include "core/playback/transition_error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/enumerated_error.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kPrefix = "[PlaybackCoordinator] ";

/// The text an error carries into a PlaybackError: the generic sentence of our own errors,
/// the message of any other.
std::string localizedDescription(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the catch clauses sort the error by type, and the first match wins. The
    // pointer must not be null, as rethrowing a null one is undefined.
    std::rethrow_exception(error);
  } catch (const EnumeratedError& e) {
    return e.localizedDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

/// The PlaybackError a failure maps onto; none for a cancelled transition.
std::optional<PlaybackError> mapError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransitionError& e) {
    // There is no default label; a value outside the four cases falls through to the unknown error
    // after the switch.
    switch (e.errorCase()) {
      case TransitionError::Case::sampleRateFailed:
        return PlaybackError::sampleRateChangeFailed(0);
      case TransitionError::Case::playbackFailed:
        return PlaybackError::playbackFailed(localizedDescription(e.cause()));
      case TransitionError::Case::cancelled:
        return std::nullopt;
      case TransitionError::Case::timeout:
        return PlaybackError::transitionTimeout();
    }
    return PlaybackError::unknown(e.localizedDescription());
  } catch (const SampleRateError&) {
    return PlaybackError::sampleRateChangeFailed(0);
  } catch (...) {
    // Inside the handler, current_exception() is the error being handled, so its text can be taken
    // by the helper above.
    return PlaybackError::unknown(localizedDescription(std::current_exception()));
  }
}

// The depth used for a file whose header gives a bit depth of 0.
constexpr std::uint32_t kLossyDepth = 16;

/// "44100 Hz / 16-bit"
std::string formatWords(double sampleRate, std::uint32_t bitDepth) {
  return std::to_string(static_cast<long long>(sampleRate)) + " Hz / " + std::to_string(bitDepth) +
         "-bit";
}

// An empty list gives "[]"; a separator is written before each item but the first.
std::string describeVariants(const std::vector<AudioVariant>& variants) {
  std::string text = "[";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += "\"" + std::string(toString(variants[i])) + "\"";
  }
  return text + "]";
}

const char* boolText(bool value) {
  return value ? "true" : "false";
}

/// A handler task holding the coordinator weakly: nothing happens once it is gone, and it
/// is kept alive only while the handler runs.
template <typename Handler>
Task<void> runWeakly(std::weak_ptr<PlaybackCoordinator> weak, Handler handler) {
  auto strong = weak.lock();
  if (!strong) {
    co_return;
  }
  // The handler is a by-value parameter and so lives in this coroutine's frame, which keeps its
  // captures valid until the awaited task has finished.
  co_await handler(*strong);
}

/// Waits `delay`; a cancellation of the wait is ignored.
Task<void> waitIgnoringCancellation(Duration delay) {
  // Only a cancellation is swallowed; any other exception still reaches the caller.
  try {
    co_await sleep(delay);
  } catch (const CancellationError&) {
    // ignored: the step goes on
  }
}

}  // namespace

std::shared_ptr<PlaybackCoordinator> PlaybackCoordinator::create(
    std::shared_ptr<MusicPlayerService> musicPlayerService,
    std::shared_ptr<TransitionEngine> transitionEngine,
    std::shared_ptr<AudioDeviceManager> audioDeviceManager,
    std::shared_ptr<SampleRateController> sampleRateController,
    std::shared_ptr<AppSettings> settings, std::shared_ptr<AudioFormatCache> formatCache,
    Scheduler& scheduler, std::shared_ptr<Console> console) {
  std::shared_ptr<PlaybackCoordinator> coordinator(new PlaybackCoordinator(
      std::move(musicPlayerService), std::move(transitionEngine), std::move(audioDeviceManager),
      std::move(sampleRateController), std::move(settings), std::move(formatCache), scheduler,
      std::move(console)));
  // The bindings take weak_from_this(), so they must wait until the shared_ptr above owns the
  // coordinator.
  coordinator->setupBindings();
  coordinator->checkAuthorization();
  return coordinator;
}

PlaybackCoordinator::PlaybackCoordinator(std::shared_ptr<MusicPlayerService> musicPlayerService,
                                         std::shared_ptr<TransitionEngine> transitionEngine,
                                         std::shared_ptr<AudioDeviceManager> audioDeviceManager,
                                         std::shared_ptr<SampleRateController> sampleRateController,
                                         std::shared_ptr<AppSettings> settings,
                                         std::shared_ptr<AudioFormatCache> formatCache,
                                         Scheduler& scheduler, std::shared_ptr<Console> console)
    : musicPlayerService_(std::move(musicPlayerService)),
      transitionEngine_(std::move(transitionEngine)),
      audioDeviceManager_(std::move(audioDeviceManager)),
      sampleRateController_(std::move(sampleRateController)),
      settings_(std::move(settings)),
      formatCache_(std::move(formatCache)),
      scheduler_(scheduler),
      console_(std::move(console)) {}

PlaybackCoordinator::~PlaybackCoordinator() = default;

// --- Bindings ---------------------------------------------------------------------------

template <typename Handler>
void PlaybackCoordinator::startWeakly(Handler handler) {
  spawn(scheduler_.pool(), runWeakly(weak_from_this(), std::move(handler)));
}

void PlaybackCoordinator::setupBindings() {
  Executor& main = scheduler_.main();
  const std::weak_ptr<PlaybackCoordinator> weak = weak_from_this();
  MusicPlayerService& service = *musicPlayerService_;

  // Only a change to playing is mirrored; a change to not playing leaves the state to pause(),
  // stop() and the track-end handler. During a transition the state is left alone too, because
  // playCurrentTrack() sets it once the transition has succeeded.
  service.isPlaying()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, bool isPlaying) {
                     const auto song = self.currentSong_.value();
                     if (isPlaying && !self.transitionEngine_->isTransitioning().value() && song) {
                       self.setState(PlaybackState::playing(song->id));
                     }
                   }))
      .storeIn(cancellables_);
  service.playbackTime()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, double time) { self.playbackTime_.set(time); }))
      .storeIn(cancellables_);
  service.duration()
      .publisher()
      .receiveOn(main)
      .sink(weakly(
          weak, [](PlaybackCoordinator& self, double duration) { self.duration_.set(duration); }))
      .storeIn(cancellables_);
  // The sink is a plain callback and cannot await, so the work goes into a task that holds the
  // coordinator weakly until it starts.
  service.trackEndedPublisher()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, const std::monostate&) {
                     self.startWeakly([](PlaybackCoordinator& coordinator) {
                       return coordinator.handleTrackEnded();
                     });
                   }))
      .storeIn(cancellables_);
  service.trackChangedPublisher()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, const std::optional<Song>& song) {
                     // The song is captured by copy because the task can run after the event's
                     // reference has gone.
                     self.startWeakly([song](PlaybackCoordinator& coordinator) {
                       return coordinator.handleTrackChanged(song);
                     });
                   }))
      .storeIn(cancellables_);
  service.currentEntry()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, const std::optional<MusicQueueEntry>& entry) {
                     // An entry that is present but holds no song keeps the previous song in
                     // place.
                     if (!entry) {
                       self.currentSong_.set(std::nullopt);
                     } else if (const Song* song = entry->song()) {
                       self.currentSong_.set(*song);
                     }
                   }))
      .storeIn(cancellables_);
  audioDeviceManager_->deviceChangePublisher()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, AudioObjectId /*device*/) {
                     self.startWeakly([](PlaybackCoordinator& coordinator) {
                       return coordinator.handleOutputDeviceChange();
                     });
                   }))
      .storeIn(cancellables_);
  service.authorizationStatus()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](PlaybackCoordinator& self, MusicAuthorizationStatus status) {
                     self.isAuthorized_.set(status == MusicAuthorizationStatus::authorized);
                   }))
      .storeIn(cancellables_);
}

// Reads the status from the player and writes it to the service's property as well, so both
// objects agree. isAuthorized_ is set directly and does not depend on the binding having delivered
// the change.
void PlaybackCoordinator::checkAuthorization() {
  const MusicAuthorizationStatus status = player().authorizationStatus();
  musicPlayerService_->authorizationStatus().set(status);
  isAuthorized_.set(status == MusicAuthorizationStatus::authorized);
}

// --- Operations -------------------------------------------------------------------------

Task<void> PlaybackCoordinator::play(std::vector<Song> songs, std::size_t startIndex) {
  // A strong reference in the coroutine frame keeps the coordinator alive through every suspension
  // below; the other tasks here open the same way.
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  // Queue and index are replaced together with no suspension between them, so no other task on
  // main sees a new queue with an old index. The index is checked in playCurrentTrack().
  currentQueue_ = std::move(songs);
  currentQueueIndex_ = startIndex;
  co_await playCurrentTrack();
}

// Takes the song at the current index through preparing, format choice and transition to playing.
// Each of the two waits is followed by a look at stopCount_, because stop() can run on main while
// this task is suspended.
Task<void> PlaybackCoordinator::playCurrentTrack() {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  // Also covers an empty queue, where index 0 is not below size 0.
  if (currentQueueIndex_ >= currentQueue_.size()) {
    stop();
    co_return;
  }
  // A copy, not a reference: stop() or play() can clear or replace the queue during the waits
  // below.
  const Song song = currentQueue_[currentQueueIndex_];
  currentSong_.set(song);
  log("Playing track " + std::to_string(currentQueueIndex_ + 1) + "/" +
      std::to_string(currentQueue_.size()) + ": " + song.title);
  setState(PlaybackState::preparingTrack(song.id));

  // A stop() while this start waits leaves the state where stop() put it, and starts no
  // transition after it.
  const std::uint64_t stops = stopCount_;
  const TargetFormat format = co_await determineFormat(song);
  // If the count was 3 at the start and stop() made it 4 during the wait, the start ends here
  // without calling the engine.
  if (stops != stopCount_) {
    co_return;
  }
  // The error is kept and not handled in the catch, so that the stop check below comes first. A
  // stop() cancels the transition, and whatever error that raises must not replace the idle state.
  std::exception_ptr failure;
  try {
    co_await transitionEngine_->transition(song, format.sampleRate, format.bitDepth, format.source);
  } catch (...) {
    failure = std::current_exception();
  }
  if (stops != stopCount_) {
    co_return;
  }
  if (failure) {
    handlePlaybackError(failure);
    co_return;
  }
  setState(PlaybackState::playing(song.id));
}

// Tries four sources in order: a header with a bit depth, the cache, a header without one, then
// the audio variants. A header of 44100 Hz with 16 bits beats a cached entry, while one of 44100
// Hz with 0 bits is used only if nothing is cached, and then gives 44100 Hz with 16 bits.
Task<PlaybackCoordinator::TargetFormat> PlaybackCoordinator::determineFormat(Song song) {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  // A header with implausible values is treated as absent, so the song falls through to the cache
  // or the variants.
  const auto header =
      song.fileFormat && isPlausibleFormat(song.fileFormat->sampleRate, song.fileFormat->bitDepth)
          ? song.fileFormat
          : std::nullopt;
  // A lossless file's header is the format itself, where a cached format can be a guess.
  if (header && header->bitDepth != 0) {
    log("Using the file's own format for '" + song.title +
        "': " + formatWords(header->sampleRate, header->bitDepth));
    co_return TargetFormat{header->sampleRate, header->bitDepth,
                           std::string(TransitionEngine::kFileHeaderSource)};
  }
  if (const auto cached = formatCache_->getFormat(song.id)) {
    log("Using CACHED format for '" + song.title + "'");
    co_return TargetFormat{cached->sampleRate, cached->bitDepth};
  }
  // A lossy file decodes at its header's rate, and has no depth of its own.
  if (header) {
    log("Using the file's own rate for '" + song.title +
        "': " + formatWords(header->sampleRate, kLossyDepth) + " (lossy, no depth of its own)");
    co_return TargetFormat{header->sampleRate, kLossyDepth,
                           std::string(TransitionEngine::kFileHeaderSource)};
  }
  log("No cache for '" + song.title + "', using audioVariants hint");
  std::vector<AudioVariant> variants;
  std::exception_ptr failure;
  // A failed lookup is only logged. The list then stays empty, as it does when the song comes back
  // without variants, and the choice ends at the last fallback.
  try {
    variants = (co_await player().withAudioVariants(song))
                   .audioVariants.value_or(std::vector<AudioVariant>{});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log("Failed to fetch audioVariants: " + localizedDescription(failure));
  }
  log("Song: " + song.title + ", audioVariants: " + describeVariants(variants));

  const auto contains = [&variants](AudioVariant variant) {
    return std::ranges::find(variants, variant) != variants.end();
  };
  // Tested before plain lossless because a song may list both; such a song gets 96000 Hz and 24
  // bits.
  if (contains(AudioVariant::highResolutionLossless)) {
    log("-> Hi-Res Lossless hint, using 96000 Hz / 24-bit");
    co_return TargetFormat{96000, 24};
  }
  if (contains(AudioVariant::lossless)) {
    log("-> Standard Lossless hint, using 48000 Hz / 16-bit");
    co_return TargetFormat{48000, 16};
  }
  log("-> Lossy/Unknown hint, using 48000 Hz / 16-bit");
  co_return TargetFormat{48000, 16};
}

void PlaybackCoordinator::pause() {
  // Off the main executor the whole call is posted there, so the state is tested when the posted
  // call runs and not when the caller asked. The post holds the coordinator weakly.
  if (!scheduler_.main().isCurrent()) {
    postWeakly(scheduler_.main(), weak_from_this(),
               [](PlaybackCoordinator& self) { self.pause(); });
    return;
  }
  if (state_.value().stateCase() != PlaybackState::Case::playing) {
    return;
  }
  player().pause();
  if (const auto song = currentSong_.value()) {
    setState(PlaybackState::paused(song->id));
  }
}

// Acts only on a paused state, and reports playing only after the player's own play() has
// succeeded; a failure goes to handlePlaybackError() instead.
Task<void> PlaybackCoordinator::resume() {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  if (state_.value().stateCase() != PlaybackState::Case::paused) {
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await player().play();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    handlePlaybackError(failure);
    co_return;
  }
  // Read after the wait: a stop() in the meantime has emptied it, and then no playing state is
  // set.
  if (const auto song = currentSong_.value()) {
    setState(PlaybackState::playing(song->id));
  }
}

// Runs without suspending, so tasks waiting to resume on main find the new count, the empty queue
// and the idle state together.
void PlaybackCoordinator::stop() {
  if (!scheduler_.main().isCurrent()) {
    postWeakly(scheduler_.main(), weak_from_this(), [](PlaybackCoordinator& self) { self.stop(); });
    return;
  }
  // Raised before the cancel, so a start woken by the cancellation already sees a changed count.
  ++stopCount_;
  transitionEngine_->cancelCurrentTransition();
  player().stop();
  currentSong_.set(std::nullopt);
  currentQueue_.clear();
  currentQueueIndex_ = 0;
  setState(PlaybackState::idle());
}

// --- Failures and recovery --------------------------------------------------------------

void PlaybackCoordinator::handlePlaybackError(const std::exception_ptr& error) {
  const std::optional<PlaybackError> mapped = mapError(error);
  if (!mapped) {
    return;  // a cancelled transition: no state change, no event, no recovery
  }
  // The state changes before the event is sent, so a receiver of the error that reads the state
  // finds the same error there. Recovery runs as its own task, which leaves this function free of
  // waits.
  setState(PlaybackState::error(*mapped));
  errorPublisher_.send(*mapped);
  spawn(scheduler_.pool(), attemptRecovery());
}

Task<void> PlaybackCoordinator::attemptRecovery() {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  // No suspension lies between this test and the set below, so two recoveries cannot both pass it.
  if (isRecovering_) {
    co_return;
  }
  isRecovering_ = true;
  setState(PlaybackState::recovering());
  // This stops the player alone. The coordinator's own stop() would empty the queue and leave no
  // track to retry.
  player().stop();
  co_await waitIgnoringCancellation(kRecoveryDelay);
  // Looked at after the delay, since the queue may have changed meanwhile. A stop() during the
  // wait leaves index 0 and size 0, so the recovery ends idle.
  if (currentQueueIndex_ < currentQueue_.size()) {
    co_await playCurrentTrack();
  } else {
    setState(PlaybackState::idle());
  }
  isRecovering_ = false;
}

// --- Handlers ---------------------------------------------------------------------------

Task<void> PlaybackCoordinator::handleTrackEnded() {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  log(">>> handleTrackEnded called <<<");
  const bool isTransitioning = transitionEngine_->isTransitioning().value();
  log(std::string("isAdvancingToNext=") + boolText(isAdvancingToNext_) + ", isTransitioning=" +
      boolText(isTransitioning) + ", queueIndex=" + std::to_string(currentQueueIndex_) +
      ", queueCount=" + std::to_string(currentQueue_.size()));
  // Ends reported while the engine is switching tracks must not move the index, or a track would
  // be skipped.
  if (isTransitioning) {
    log("Transition in progress, ignoring track ended event");
    co_return;
  }
  // The same end can be announced twice. Without this test, a second announcement during the delay
  // below would move a three-track queue from index 0 to 2 in place of 1.
  if (isAdvancingToNext_) {
    log("Already advancing, ignoring");
    co_return;
  }
  // Adding to the index avoids subtracting from an unsigned size, which would wrap for an empty
  // queue. With three tracks, index 1 advances because 2 < 3, and index 2 ends the queue.
  if (currentQueueIndex_ + 1 < currentQueue_.size()) {
    log("Advancing to next track...");
    // Set before the first suspension, so an end handled during the delay already finds it.
    isAdvancingToNext_ = true;
    ++currentQueueIndex_;
    co_await waitIgnoringCancellation(kAdvanceDelay);
    log("Calling playCurrentTrack for index " + std::to_string(currentQueueIndex_));
    co_await playCurrentTrack();
    // Cleared only once the start has returned, which keeps the guard up through the format choice
    // and the transition as well as the delay.
    isAdvancingToNext_ = false;
    log("Next track started");
  } else {
    log("End of queue reached");
    stop();
  }
}

Task<void> PlaybackCoordinator::handleTrackChanged(std::optional<Song> song) {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  if (!song) {
    co_return;
  }
  log("Track changed to: " + song->title);
  currentSong_.set(*song);
  // Moves the index to the first queued song with this id, so the next track end advances from
  // there. A song that is not in the queue leaves the index unchanged.
  const auto found = std::ranges::find_if(
      currentQueue_, [&song](const Song& queued) { return queued.id == song->id; });
  if (found != currentQueue_.end()) {
    currentQueueIndex_ = static_cast<std::size_t>(found - currentQueue_.begin());
  }
}

Task<void> PlaybackCoordinator::handleOutputDeviceChange() {
  auto self = shared_from_this();
  co_await resumeOn(scheduler_.main());
  // A paused or idle coordinator is left alone; otherwise the resume() at the end could start
  // music that was paused before the device changed.
  if (state_.value().stateCase() != PlaybackState::Case::playing) {
    co_return;
  }
  // Already on main, so this takes effect at once and sets the paused state that resume()
  // requires. If stop() runs during the wait, the state is idle and resume() does nothing.
  pause();
  co_await waitIgnoringCancellation(kDeviceChangePause);
  co_await resume();
}

// --- Helpers ----------------------------------------------------------------------------

void PlaybackCoordinator::setState(const PlaybackState& state) {
  state_.set(state);
  stateChangePublisher_.send(state);
}

void PlaybackCoordinator::log(const std::string& text) const {
  console_->line(std::string(kPrefix) + text);
}

}  // namespace quorvane
