/*
 * Follows a music player through two change notices and a polling timer, copies what it finds into
 * observable properties, and announces track ends and automatic advances on event streams. A queue
 * notice sets duration_ and lastTrackId_, a state notice sets isPlaying_ and isPaused_, and the
 * timer tick weighs those values against the player's own time and status to judge whether the
 * track is over. An end found by the tick goes through claimTrackEnd(), so it is sent once until
 * the flag is cleared; ends found by the two notices do not touch that flag.
 */
#include "core/playback/music_player_service.hpp"

#include <cstdint>
#include <utility>

#include "core/formats/decimal_text.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kPrefix = "[MusicPlayerService] ";

/// An end is announced by the timer from this close to the duration on.
constexpr double kNearEndMargin = 0.5;
/// A stop or pause this close to the duration counts as the end of the track.
constexpr double kEndedNearEndMargin = 2.0;
/// A status change to not playing counts as an end from this close to the duration on.
constexpr double kStateChangeEndMargin = 1.0;
/// Times below this count as the start of a track.
constexpr double kStartWindow = 1.0;
/// The time line is written when the whole seconds are a multiple of this.
constexpr std::int64_t kTimeLineEvery = 10;

std::string boolText(bool value) {
  return value ? "true" : "false";
}

std::string wholeSeconds(double time) {
  return std::to_string(static_cast<std::int64_t>(time));
}

}  // namespace

std::shared_ptr<MusicPlayerService> MusicPlayerService::create(std::shared_ptr<MusicPlayer> player,
                                                               Scheduler& scheduler,
                                                               std::shared_ptr<Console> console) {
  // The observers take weak_from_this(), which is empty until a shared_ptr owns the object, so
  // they are set up here and not in the constructor.
  std::shared_ptr<MusicPlayerService> service(
      new MusicPlayerService(std::move(player), scheduler, std::move(console)));
  service->setupObservers();
  service->authorizationStatus_.set(service->player_->authorizationStatus());
  return service;
}

MusicPlayerService::MusicPlayerService(std::shared_ptr<MusicPlayer> player, Scheduler& scheduler,
                                       std::shared_ptr<Console> console)
    : player_(std::move(player)), scheduler_(scheduler), console_(std::move(console)) {}

MusicPlayerService::~MusicPlayerService() {
  if (playbackTimeTimer_) {
    playbackTimeTimer_->invalidate();
  }
}

void MusicPlayerService::setupObservers() {
  player_->stateWillChange()
      .receiveOn(scheduler_.main())
      .sink(weakly(weak_from_this(),
                   [](MusicPlayerService& service, const std::monostate&) {
                     service.handlePlaybackStateChange();
                   }))
      .storeIn(cancellables_);
  player_->queueWillChange()
      .receiveOn(scheduler_.main())
      .sink(weakly(weak_from_this(), [](MusicPlayerService& service,
                                        const std::monostate&) { service.handleQueueChange(); }))
      .storeIn(cancellables_);
  startPlaybackTimeTimer();
}

void MusicPlayerService::startPlaybackTimeTimer() {
  playbackTimeTimer_ = std::make_unique<RepeatingTimer>(
      scheduler_.main(), kPlaybackTimeInterval,
      weakly(weak_from_this(), [](MusicPlayerService& service) { service.updatePlaybackTime(); }));
}

void MusicPlayerService::handlePlaybackStateChange() {
  const MusicPlaybackStatus status = player_->playbackStatus();
  // Read before the set below overwrites it: an end is considered only on a change from playing to
  // not playing.
  const bool wasPlaying = isPlaying_.value();
  const bool playing = status == MusicPlaybackStatus::playing;
  isPlaying_.set(playing);
  isPaused_.set(status == MusicPlaybackStatus::paused);
  playbackStatePublisher_.send(status);

  if (!wasPlaying || playing) {
    return;
  }
  const double time = player_->playbackTime();
  const double duration = duration_.value();
  // A stop counts at any time, another status only near the end. With a duration of 200, pausing
  // at 199.2 announces an end and pausing at 198.5 does not.
  if (status == MusicPlaybackStatus::stopped ||
      (duration > 0 && time >= duration - kStateChangeEndMargin)) {
    log("Track ended (status: " + std::string(toString(status)) + ", time: " + decimalText(time) +
        "/" + decimalText(duration) + ")");
    trackEndedPublisher_.send(std::monostate{});
  }
}

void MusicPlayerService::handleQueueChange() {
  const std::optional<MusicQueueEntry> previous = currentEntry_.value();
  const std::optional<MusicQueueEntry> entry = player_->currentEntry();
  currentEntry_.set(entry);

  if (!entry) {
    // Resetting lastTrackId_ keeps a second empty notice silent, and keeps the next song from
    // being taken for an automatic advance.
    if (previous && lastTrackId_) {
      log("Queue ended");
      trackEndedPublisher_.send(std::monostate{});
      lastTrackId_.reset();
    }
  } else {
    nowPlayingPublisher_.send(entry);
    // An entry without a song leaves duration_ and lastTrackId_ as the previous song set them.
    if (const Song* song = entry->song()) {
      duration_.set(song->duration.value_or(0));
      // The first song, the same song seen again and a change while not playing are all passed
      // over. The test needs the old id, so lastTrackId_ is updated after it.
      if (lastTrackId_ && *lastTrackId_ != song->id && isPlaying_.value()) {
        log("Track auto-advanced to: " + song->title);
        trackChangedPublisher_.send(*song);
      }
      lastTrackId_ = song->id;
    }
  }

  const auto idOf = [](const std::optional<MusicQueueEntry>& e) {
    return e ? std::optional<std::string>(e->id) : std::nullopt;
  };
  // Two missing entries compare equal and leave the time alone; going from an entry to none resets
  // it.
  if (idOf(previous) != idOf(entry)) {
    playbackTime_.set(0);
  }
}

void MusicPlayerService::updatePlaybackTime() {
  const double time = player_->playbackTime();
  const MusicPlaybackStatus status = player_->playbackStatus();
  playbackTime_.set(time);
  const double duration = duration_.value();
  const bool playing = isPlaying_.value();
  const bool stoppedOrPaused =
      status == MusicPlaybackStatus::stopped || status == MusicPlaybackStatus::paused;

  // The seconds are truncated first, so polls at 10.1 and 10.6 both write a line, and so does one
  // at 0.4.
  if (static_cast<std::int64_t>(time) % kTimeLineEvery == 0 && time > 0) {
    log("Time: " + wholeSeconds(time) + "/" + wholeSeconds(duration) +
        ", status: " + std::string(toString(status)) + ", isPlaying: " + boolText(playing));
  }

  // The flag is claimed last in each test, so it is only set when the rest holds.
  if (duration > 0 && time >= duration - kNearEndMargin && claimTrackEnd()) {
    log("Track near end! time=" + decimalText(time) + ", duration=" + decimalText(duration));
    sendTimerTrackEnd();
    return;
  }
  // With a duration of 200, times from 199.5 on are caught above in any status; this adds a stop
  // or pause after 198.
  if (duration > 0 && time > duration - kEndedNearEndMargin && stoppedOrPaused && claimTrackEnd()) {
    log("Track ended (status=" + std::string(toString(status)) + " near end)");
    sendTimerTrackEnd();
    return;
  }
  // Covers a player that puts its time back to the start when it stops. The duration test keeps
  // this quiet before any song has been seen, and the claim keeps later ticks from repeating it.
  if (!playing && status == MusicPlaybackStatus::stopped && time < kStartWindow && duration > 0 &&
      claimTrackEnd()) {
    log("Track ended (stopped, time reset)");
    sendTimerTrackEnd();
    return;
  }
  // This is the expected value: the exchange succeeds only if the flag was set, so the line is
  // written just when there was something to reset.
  bool notified = true;
  if (time > 0 && time < kStartWindow && playing &&
      hasNotifiedTrackEnd_.compare_exchange_strong(notified, false, std::memory_order_acq_rel)) {
    log("New track started, resetting flag");
  }
}

bool MusicPlayerService::claimTrackEnd() {
  bool notified = false;
  return hasNotifiedTrackEnd_.compare_exchange_strong(notified, true, std::memory_order_acq_rel);
}

void MusicPlayerService::sendTimerTrackEnd() {
  log(">>> Sending trackEndedPublisher <<<");
  trackEndedPublisher_.send(std::monostate{});
}

void MusicPlayerService::log(const std::string& text) const {
  console_->line(std::string(kPrefix) + text);
}

}  // namespace quorvane
