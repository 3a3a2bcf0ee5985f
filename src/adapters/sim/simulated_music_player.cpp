/*
 * Simulates playback with no thread or tick: the time is worked out on demand from an anchor and
 * the scheduler's clock, and a delayed post on the main executor marks the end of a song. A status
 * change decides under the lock, releases it to send notices, locks again to apply the change,
 * then unlocks to schedule the end timer. Timers are not cancelled; the generation number each one
 * carries tells whether it still counts.
 */
#include "adapters/sim/simulated_music_player.hpp"

#include <algorithm>
#include <utility>

#include "runtime/sleep.hpp"
#include "runtime/weak.hpp"

namespace quorvane {

SimulatedMusicPlayer::SimulatedMusicPlayer(Scheduler& scheduler, std::vector<Song> catalogue,
                                           SimulatedMusicPlayerTiming timing)
    : scheduler_(scheduler),
      catalogue_(std::move(catalogue)),
      timing_(timing),
      anchor_(scheduler.now()) {}

// --- Reading -----------------------------------------------------------------------------

MusicPlaybackStatus SimulatedMusicPlayer::playbackStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

double SimulatedMusicPlayer::playbackTime() const {
  std::lock_guard lock(mutex_);
  return playbackTimeLocked();
}

std::optional<MusicQueueEntry> SimulatedMusicPlayer::currentEntry() const {
  std::lock_guard lock(mutex_);
  if (index_ >= queue_.size()) {
    return std::nullopt;
  }
  return MusicQueueEntry{entryId_, MusicQueueItem{queue_[index_]}};
}

MusicAuthorizationStatus SimulatedMusicPlayer::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

Publisher<std::monostate> SimulatedMusicPlayer::stateWillChange() const {
  return Publisher<std::monostate>::of(stateObservers_);
}

Publisher<std::monostate> SimulatedMusicPlayer::queueWillChange() const {
  return Publisher<std::monostate>::of(queueObservers_);
}

std::size_t SimulatedMusicPlayer::callCount(SimulatedPlayerOperation operation) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

bool SimulatedMusicPlayer::isPrepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::vector<Song> SimulatedMusicPlayer::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

// --- The queue and the transport ---------------------------------------------------------

void SimulatedMusicPlayer::replaceQueue(std::vector<Song> songs) {
  // The state notice goes out only if something is left to stop. The lock is released before
  // sending because the mutex is not recursive: an observer reading the player would block on it.
  Notices notices{.queue = true};
  {
    std::lock_guard lock(mutex_);
    notices.state = status_ != MusicPlaybackStatus::stopped;
  }
  sendNotices(notices);
  std::lock_guard lock(mutex_);
  timeAtAnchor_ = 0;
  queue_ = std::move(songs);
  index_ = 0;
  // Ids count up over the player's life, so queueing the same song twice gives "entry-1", then
  // "entry-2". An empty queue takes no number.
  entryId_ = queue_.empty() ? std::string() : "entry-" + std::to_string(++nextEntryId_);
  prepared_ = false;
  // Stopped: no end to schedule.
  (void)setStatusLocked(MusicPlaybackStatus::stopped);
}

Task<void> SimulatedMusicPlayer::prepareToPlay() {
  // Keeps the player alive while the task is suspended, even if its owner lets it go.
  const auto self = shared_from_this();
  const bool fails = failsNow(SimulatedPlayerOperation::prepareToPlay);
  co_await sleep(timing_.prepare);
  if (fails) {
    throw MusicPlayerError::prepareFailed();
  }
  // Locked only after the wait, as a mutex must not be held across a suspension. The queue is
  // checked as it stands now, not as it was at the call.
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    throw MusicPlayerError::nothingQueued();
  }
  prepared_ = true;
}

Task<void> SimulatedMusicPlayer::play() {
  const auto self = shared_from_this();
  const bool fails = failsNow(SimulatedPlayerOperation::play);
  co_await sleep(timing_.play);
  if (fails) {
    throw MusicPlayerError::playFailed();
  }
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      throw MusicPlayerError::nothingQueued();
    }
    prepared_ = true;
  }
  changeStatus(MusicPlaybackStatus::playing, false);
}

void SimulatedMusicPlayer::pause() {
  if (playbackStatus() == MusicPlaybackStatus::playing) {
    changeStatus(MusicPlaybackStatus::paused, false);
  }
}

void SimulatedMusicPlayer::stop() {
  changeStatus(MusicPlaybackStatus::stopped, true);
}

void SimulatedMusicPlayer::interrupt() {
  if (playbackStatus() == MusicPlaybackStatus::playing) {
    changeStatus(MusicPlaybackStatus::interrupted, false);
  }
}

void SimulatedMusicPlayer::seek(double time) {
  std::optional<EndTimer> end;
  {
    std::lock_guard lock(mutex_);
    // In a 200 s song, 250 becomes 200 and -5 becomes 0. The anchor moves too, otherwise the
    // seconds played before the seek would be added again. While playing, the newly armed timer
    // outdates the earlier one.
    timeAtAnchor_ = std::clamp(time, 0.0, currentDurationLocked().value_or(time));
    anchor_ = scheduler_.now();
    if (status_ == MusicPlaybackStatus::playing) {
      end = armEndLocked();
    }
  }
  scheduleEnd(end);
}

void SimulatedMusicPlayer::changeStatus(MusicPlaybackStatus status, bool rewind) {
  {
    std::lock_guard lock(mutex_);
    // A repeated play or pause ends here without a notice. Stopping a stopped player still goes on
    // if seek left the time at, say, 30, to bring it back to 0.
    if (status_ == status && (!rewind || playbackTimeLocked() == 0)) {
      return;
    }
  }
  sendNotices({.state = true});
  std::optional<EndTimer> end;
  {
    std::lock_guard lock(mutex_);
    // Must come before setStatusLocked, which moves the anchor: anchored at 10 s and played for 5,
    // a pause stores 15; the other way round the 5 would be lost.
    timeAtAnchor_ = rewind ? 0 : playbackTimeLocked();
    end = setStatusLocked(status);
  }
  scheduleEnd(end);
}

void SimulatedMusicPlayer::songEnded(std::uint64_t playGeneration) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    if (playGeneration != playGeneration_ || status_ != MusicPlaybackStatus::playing) {
      return;
    }
    const bool hasNext = index_ + 1 < queue_.size();
    notices = hasNext ? Notices{.queue = true} : Notices{.state = true};
  }
  sendNotices(notices);
  std::optional<EndTimer> end;
  {
    std::lock_guard lock(mutex_);
    // Checked again because the observers ran unlocked: one that paused or replaced the queue has
    // already settled the state, and moving on would override it.
    if (playGeneration != playGeneration_) {
      return;
    }
    timeAtAnchor_ = 0;
    if (index_ + 1 < queue_.size()) {
      ++index_;
      entryId_ = "entry-" + std::to_string(++nextEntryId_);
      end = setStatusLocked(MusicPlaybackStatus::playing);
    } else {
      // index_ and entryId_ stay, so a later play starts the last song again from 0.
      end = setStatusLocked(MusicPlaybackStatus::stopped);
    }
  }
  scheduleEnd(end);
}

// --- The test's controls -----------------------------------------------------------------

void SimulatedMusicPlayer::setAuthorizationStatus(MusicAuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  authorization_ = status;
}

void SimulatedMusicPlayer::injectFailure(SimulatedPlayerOperation operation,
                                         SimulatedFailure failure) {
  std::lock_guard lock(mutex_);
  failures_[operation] = failure;
}

Task<Song> SimulatedMusicPlayer::withAudioVariants(Song song) {
  const auto self = shared_from_this();
  const bool fails = failsNow(SimulatedPlayerOperation::loadAudioVariants);
  co_await sleep(timing_.loadVariants);
  if (fails) {
    throw MusicPlayerError::requestFailed();
  }
  const auto known = std::ranges::find(catalogue_, song.id, &Song::id);
  if (known == catalogue_.end()) {
    throw MusicPlayerError::itemNotFound();
  }
  // A catalogue song without variants yields an empty list, not none.
  song.audioVariants = known->audioVariants.value_or(std::vector<AudioVariant>{});
  co_return song;
}

// --- Inside ------------------------------------------------------------------------------

bool SimulatedMusicPlayer::failsNow(SimulatedPlayerOperation operation) {
  std::lock_guard lock(mutex_);
  ++calls_[operation];
  // operator[] adds a missing entry as the enum's zero value, `never`, so an operation without an
  // injected failure passes.
  SimulatedFailure& failure = failures_[operation];
  if (failure == SimulatedFailure::once) {
    failure = SimulatedFailure::never;
    return true;
  }
  return failure == SimulatedFailure::always;
}

void SimulatedMusicPlayer::sendNotices(Notices notices) const {
  if (notices.state) {
    stateObservers_->deliver(std::monostate{});
  }
  if (notices.queue) {
    queueObservers_->deliver(std::monostate{});
  }
}

// The caller sets timeAtAnchor_ first, as the anchor becomes now. Raising the generation for every
// status is what outdates a pending timer on pause or stop. The result must go to scheduleEnd once
// unlocked.
std::optional<SimulatedMusicPlayer::EndTimer> SimulatedMusicPlayer::setStatusLocked(
    MusicPlaybackStatus status) {
  status_ = status;
  anchor_ = scheduler_.now();
  ++playGeneration_;
  if (status == MusicPlaybackStatus::playing) {
    return armEndLocked();
  }
  return std::nullopt;
}

// Needs timeAtAnchor_ to be the position now: a 180 s song at 45 s ends in 135 s. Without a known
// duration there is no timer, but older ones are outdated all the same.
std::optional<SimulatedMusicPlayer::EndTimer> SimulatedMusicPlayer::armEndLocked() {
  const std::uint64_t generation = ++playGeneration_;
  const auto duration = currentDurationLocked();
  if (!duration) {
    return std::nullopt;
  }
  return EndTimer{seconds(std::max(0.0, *duration - timeAtAnchor_)), generation};
}

void SimulatedMusicPlayer::scheduleEnd(std::optional<EndTimer> end) {
  if (!end) {
    return;
  }
  postAfterWeakly(scheduler_.main(), end->after, weak_from_this(),
                  [generation = end->generation](SimulatedMusicPlayer& player) {
                    player.songEnded(generation);
                  });
}

double SimulatedMusicPlayer::playbackTimeLocked() const {
  double time = timeAtAnchor_;
  if (status_ == MusicPlaybackStatus::playing) {
    time += std::chrono::duration<double>(scheduler_.now() - anchor_).count();
  }
  if (const auto duration = currentDurationLocked()) {
    // The end timer may run late on the main executor; the cap keeps the time from passing the
    // song's end meanwhile.
    time = std::min(time, *duration);
  }
  return time;
}

std::optional<double> SimulatedMusicPlayer::currentDurationLocked() const {
  if (index_ >= queue_.size()) {
    return std::nullopt;
  }
  const Song& song = queue_[index_];
  // The queued song's own duration wins; the catalogue is searched by id only when it has none.
  if (song.duration) {
    return song.duration;
  }
  const auto known = std::ranges::find(catalogue_, song.id, &Song::id);
  return known == catalogue_.end() ? std::nullopt : known->duration;
}

}  // namespace quorvane
