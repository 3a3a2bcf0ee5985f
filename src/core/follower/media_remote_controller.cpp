#include "core/follower/media_remote_controller.hpp"

#include <utility>

#include "core/audio/sample_rate_rules.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/plausible_format.hpp"
#include "core/history/recorded_switch.hpp"
#include "ports/logger.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/spawn.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kLoadingTitle = "Loading\u2026";
constexpr std::string_view kConnectingTitle = "Connecting\u2026";

std::string quotedTitle(const MediaTrackInfo& track) {
  return "\"" + track.title.value_or("Unknown") + "\"";
}

bool isPresent(const std::optional<std::string>& text) {
  return text && !text->empty();
}

/// The file's header as a reading for the detection: dated at the change, the track's truth.
PlaybackReading headerReading(const AudioFormatCache::Format& format,
                              Clock::time_point changeTime) {
  return PlaybackReading{.date = changeTime,
                         .sampleRate = format.sampleRate,
                         .bitDepth = format.bitDepth,
                         .source = "FILE",
                         .origin = PlaybackReading::Origin::fileHeader};
}

/// `track` shared under the key its file's tags name it by, where they name one (the same
/// key whichever player plays the file).
MediaTrackInfo withKeyOfFile(MediaTrackInfo track, const std::optional<AudioFileInfo>& file) {
  if (file && !file->sharedKey.empty()) {
    track.sharedId = file->sharedKey;
  }
  return track;
}

/// Evidence that may tell the verdict the track's rate: what this machine saw of the track.
bool tellsTrackRate(EvidenceSource source) {
  return source == EvidenceSource::fileHeader || source == EvidenceSource::verified ||
         source == EvidenceSource::streamChange;
}

}  // namespace

std::shared_ptr<MediaRemoteController> MediaRemoteController::create(Dependencies dependencies) {
  std::shared_ptr<MediaRemoteController> follower(
      new MediaRemoteController(std::move(dependencies)));
  const std::weak_ptr<MediaRemoteController> weakSelf = follower;
  follower->preparation_ = NextTrackPreparation::create({
      .musicApp = follower->musicApp_,
      .scheduler = follower->scheduler_,
      .firebase = follower->firebaseService_,
      .learning = follower->learning_,
      .offersRate =
          [weakSelf](double sampleRate) {
            const auto self = weakSelf.lock();
            const auto controller = self ? self->sampleRateController() : nullptr;
            return controller && controller->offersRate(sampleRate);
          },
      .ready =
          weakly(weakSelf,
                 [](MediaRemoteController& self, const NextTrackPreparation::Prepared& prepared) {
                   self.prepared(prepared);
                 }),
  });
  follower->notificationSubscription_ = follower->musicApp_->observePlayerInfo(
      weakly(weakSelf, [](MediaRemoteController& self, const PlayerInfoNotification& n) {
        self.handleMusicNotification(n);
      }));
  return follower;
}

MediaRemoteController::MediaRemoteController(Dependencies dependencies)
    : musicApp_(std::move(dependencies.musicApp)),
      scheduler_(dependencies.scheduler),
      console_(dependencies.console),
      formatCache_(std::move(dependencies.formatCache)),
      logDetector_(std::move(dependencies.logStore), scheduler_, dependencies.console,
                   std::move(dependencies.readingSources)),
      firebaseService_(std::move(dependencies.firebaseService)),
      fileReader_(std::move(dependencies.fileReader)),
      playerStream_(std::move(dependencies.playerStream)),
      switchHistory_(std::move(dependencies.switchHistory)),
      verdict_(std::move(dependencies.verdict)),
      systemLog_(std::move(dependencies.systemLog)),
      learning_(std::make_shared<FormatLearning>(formatCache_, firebaseService_, console_)) {}

void MediaRemoteController::setSampleRateController(
    const std::shared_ptr<SampleRateController>& controller) {
  std::lock_guard lock(controllerMutex_);
  sampleRateController_ = controller;
}

std::shared_ptr<SampleRateController> MediaRemoteController::sampleRateController() const {
  std::lock_guard lock(controllerMutex_);
  return sampleRateController_.lock();
}

// --- Intake -----------------------------------------------------------------------------

void MediaRemoteController::handleMusicNotification(const PlayerInfoNotification& notification) {
  if (!notification.userInfo) {
    return;
  }
  playerHold_.noteNotification(*notification.userInfo);
  playerPlaying_->store(playerHold_.playing());
  if (const auto state = notification.userInfo->find("Player State");
      state != notification.userInfo->end()) {
    playerReports_->note(state->second == UserInfoValue{std::string("Playing")});
  }
  const MediaTrackInfo track = MediaTrackInfo::parseTrackInfo(*notification.userInfo);
  if (track.title == kLoadingTitle || track.title == kConnectingTitle) {
    return;
  }
  if (currentTrack_.value() == track) {
    return;
  }
  const auto key = track.cacheKey();
  if (!key) {
    return;
  }
  if (isCurrent(track)) {
    currentTrack_.set(track);  // its tags, told again: the same track plays on
    return;
  }
  const Clock::time_point changeTime = scheduler_.now();
  const std::optional<MediaTrackInfo> outgoing = currentTrack_.value();
  previousTrack_.set(outgoing);
  currentTrack_.set(track);
  previousChange_ = std::exchange(lastChange_, changeTime);
  if (streamWatch_) {
    streamWatch_->stop();
    streamWatch_.reset();
  }
  pendingPrepared_.reset();  // prepared for this very track, which its change now finds
  decision_.emplace(*key);
  if (!fileReader_ || !isPresent(track.location)) {
    switchFormat(track, *key, outgoing, changeTime, std::nullopt);
    return;
  }
  // The file's header is read once, off the main executor: a file on a slow or sleeping
  // disk, or over the network, must not hold the interface. The decision, the detection and
  // the verdict all take what this read gave.
  postWeakly(scheduler_.userInitiated(), weak_from_this(),
             [track, key = *key, outgoing, changeTime](MediaRemoteController& self) {
               postWeakly(self.scheduler_.main(), self.weak_from_this(),
                          [track, key, outgoing, changeTime,
                           file = self.readFile(track)](MediaRemoteController& self) {
                            if (self.isCurrent(track) && self.decision_) {  // else another came
                              self.decision_->file = file;
                              self.switchFormat(track, key, outgoing, changeTime,
                                                losslessFormat(file));
                            }
                          });
             });
}

bool MediaRemoteController::isCurrent(const MediaTrackInfo& track) const {
  // The current track is a thread-safe property: read on any queue.
  const auto current = currentTrack_.value();
  return current && current->cacheKey() == track.cacheKey();
}

bool MediaRemoteController::isDecisionFor(const MediaTrackInfo& track) const {
  return decision_ && isCurrent(track) && track.cacheKey() == decision_->key;
}

std::optional<AudioFileInfo> MediaRemoteController::readFile(const MediaTrackInfo& track) const {
  if (!fileReader_ || !isPresent(track.location)) {
    return std::nullopt;
  }
  return fileReader_->read(*track.location);
}

std::optional<AudioFormatCache::Format> MediaRemoteController::losslessFormat(
    const std::optional<AudioFileInfo>& file) {
  if (!file || !file->lossless || file->bitDepth == 0 ||
      !isPlausibleFormat(file->sampleRate, file->bitDepth)) {
    return std::nullopt;
  }
  return AudioFormatCache::Format{file->sampleRate, file->bitDepth};
}

// --- The decision at a change -----------------------------------------------------------

TrackEvidence MediaRemoteController::evidenceAtChange(
    const MediaTrackInfo& track, const std::string& key,
    const std::optional<MediaTrackInfo>& outgoing,
    const std::optional<AudioFormatCache::Format>& fromFile) const {
  TrackEvidence evidence;
  evidence.fileHeader = fromFile;
  if (const auto cached = formatCache_->getFormat(key)) {
    if (learning_->isGuess(key)) {
      evidence.album = cached;
    } else if (cached == fromFile) {
      evidence.fileHeader.reset();  // the cache learnt what the header says: its word
      evidence.verified = cached;
    } else {
      evidence.verified = cached;
    }
  } else {
    evidence.album = sameAlbumFormat(track, outgoing);
  }
  evidence.sharedHint = firebaseService_->hints()->get(key);
  return evidence;
}

void MediaRemoteController::switchFormat(const MediaTrackInfo& track, const std::string& key,
                                         const std::optional<MediaTrackInfo>& outgoing,
                                         Clock::time_point changeTime,
                                         const std::optional<AudioFormatCache::Format>& fromFile) {
  if (!decision_ || decision_->key != key) {
    decision_.emplace(key);
  }
  const auto chosen = strongestEvidence(evidenceAtChange(track, key, outgoing, fromFile));
  decision_->evidence = chosen;
  tellVerdict();
  if (!chosen) {
    console_->line("[Cache] MISS " + quotedTitle(track) + " [" + key + "]");
    if (playerStream_) {
      watchStream(track, changeTime);
    } else {
      recordUnknownTrack(track, changeTime);
    }
    scheduleDetection(track, changeTime);
    prefetchNextTrackFormat();
    return;
  }
  // A guess of the album's kept in the cache earlier is said as the cache's, as it is known.
  const bool inferredNow = chosen->source == EvidenceSource::album && !formatCache_->getFormat(key);
  sayDecision(track, key, *chosen, inferredNow);
  if (inferredNow) {
    learning_->keepGuess(key, chosen->format);
  }
  const bool matches = deviceMatches(deviceFormatFor(chosen->format).sampleRate,
                                     deviceFormatFor(chosen->format).bitDepth);
  switch (chosen->source) {
    case EvidenceSource::fileHeader:
      switchForTrack(track, key, *chosen, SwitchReason::fileHeader, "File");
      break;
    case EvidenceSource::album:
      if (inferredNow) {
        switchForTrack(track, key, *chosen, SwitchReason::albumInference, "Same Album");
        break;
      }
      [[fallthrough]];
    case EvidenceSource::verified:
      switchForTrack(track, key, *chosen, SwitchReason::cacheHit, matches ? "Seamless" : "Cache");
      break;
    case EvidenceSource::sharedHint:
      switchForTrack(track, key, *chosen, SwitchReason::sharedHint, "Shared");
      break;
    case EvidenceSource::streamChange:
      break;  // not known at a change: its stream changes after
  }
  if (playerStream_ && chosen->source > EvidenceSource::streamChange) {
    watchStream(track, changeTime);  // the album's or the hint's word gives way to the stream
  }
  if (playerStream_ && chosen->source <= EvidenceSource::verified) {
    checkOwnRate(track, kOwnRateCheck);
  }
  scheduleDetection(track, changeTime);
}

void MediaRemoteController::sayDecision(const MediaTrackInfo& track, const std::string& key,
                                        const Evidence& evidence, bool inferredNow) const {
  const std::string named = quotedTitle(track) + " [" + key + "]";
  const std::string format = formatText(evidence.format.bitDepth, evidence.format.sampleRate);
  switch (evidence.source) {
    case EvidenceSource::fileHeader:
      // Known at once from the file's own header; the readings still verify and teach it.
      console_->line("[Cache] FILE " + named + " - " + format);
      return;
    case EvidenceSource::album:
      if (inferredNow) {
        console_->line("[Cache] INFER " + named + " (same album) - " + format);
        return;
      }
      [[fallthrough]];
    case EvidenceSource::verified:
      console_->line("[Cache] HIT " + named + " - " + format);
      return;
    case EvidenceSource::streamChange:
      console_->line("[Cache] STREAM " + named + " - " + kilohertzText(evidence.format.sampleRate) +
                     "kHz");
      return;
    case EvidenceSource::sharedHint:
      console_->line("[Cache] HINT " + named + " - " + format + " (shared)");
      return;
  }
}

AudioFormatCache::Format MediaRemoteController::deviceFormatFor(
    AudioFormatCache::Format format) const {
  if (playerOwnRate_) {
    format.sampleRate = *playerOwnRate_;  // the one resampling is the player's own
  }
  return format;
}

void MediaRemoteController::switchForTrack(const MediaTrackInfo& track, const std::string& key,
                                           const Evidence& evidence, SwitchReason reason,
                                           const std::string& source) {
  const AudioFormatCache::Format target = deviceFormatFor(evidence.format);
  switchForTrack(SwitchRecord::asked(scheduler_.now(), reason, {target.sampleRate, target.bitDepth},
                                     key, track.title.value_or("")),
                 source, deviceMatches(target.sampleRate, target.bitDepth));
}

void MediaRemoteController::switchForTrack(SwitchRecord draft, const std::string& source,
                                           bool matches) {
  const double rate = draft.to.sampleRate;
  const std::uint32_t bitDepth = draft.to.bitDepth;
  // A player the user paused or stopped stays so: its device is switched quietly.
  const bool holdPlayer = !matches && playerHold_.playing();
  const std::uint64_t pause = holdPlayer ? playerHold_.paused() : 0;
  detectedFormat_.set(
      DetectedFormat{rate, bitDepth, DetectedFormat::kInferredPriority, scheduler_.now(), source});
  if (holdPlayer) {
    spawn(scheduler_.main(), switchAndResume(weak_from_this(), std::move(draft), pause));
  } else if (!matches) {
    spawn(scheduler_.main(), switchQuietly(weak_from_this(), std::move(draft)));
  } else {
    recordWithoutSwitch(std::move(draft));
  }
}

void MediaRemoteController::recordWithoutSwitch(SwitchRecord draft) {
  if (!switchHistory_) {
    return;
  }
  const auto controller = sampleRateController();
  draft.reason = SwitchReason::noSwitch;
  draft.from = controller ? deviceFormatOf(*controller) : DeviceFormat{};
  draft.to = draft.from;
  switchHistory_->record(std::move(draft));
}

void MediaRemoteController::recordUnknownTrack(const MediaTrackInfo& track,
                                               Clock::time_point changeTime) {
  recordWithoutSwitch(SwitchRecord::asked(changeTime, SwitchReason::noSwitch, {},
                                          track.cacheKey().value_or(""), track.title.value_or("")));
}

std::optional<AudioFormatCache::Format> MediaRemoteController::sameAlbumFormat(
    const MediaTrackInfo& track, const std::optional<MediaTrackInfo>& outgoing) const {
  const auto outgoingKey = outgoing ? outgoing->cacheKey() : std::nullopt;
  if (!outgoingKey) {
    return std::nullopt;
  }
  const auto cached = formatCache_->getFormat(*outgoingKey);
  if (!cached || !isPresent(track.album) || !isPresent(outgoing->album) ||
      track.album != outgoing->album) {
    return std::nullopt;
  }
  if (isPresent(track.artist) && isPresent(outgoing->artist) && track.artist != outgoing->artist) {
    return std::nullopt;
  }
  return cached;
}

std::optional<AudioStreamBasicDescription> MediaRemoteController::deviceFormat() const {
  const auto controller = sampleRateController();
  if (!controller) {
    return std::nullopt;
  }
  try {
    return controller->getCurrentStreamFormat();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MediaRemoteController::deviceMatches(double sampleRate, std::uint32_t bitDepth) const {
  // An absent or unreadable device never matches; a depth the device cannot take, or one
  // its running depth serves as the settings want, is no mismatch.
  const auto controller = sampleRateController();
  return controller && controller->holdsFormat(sampleRate, bitDepth);
}

void MediaRemoteController::tellVerdict() const {
  if (!verdict_) {
    return;
  }
  const auto& evidence = decision_ ? decision_->evidence : std::nullopt;
  if (evidence && tellsTrackRate(evidence->source)) {
    verdict_->trackFormatIs(evidence->format.sampleRate, evidence->format.bitDepth);
  } else {
    verdict_->trackFormatIs(0, 0);
  }
}

// --- The player's stream ----------------------------------------------------------------

void MediaRemoteController::watchStream(const MediaTrackInfo& track, Clock::time_point changeTime) {
  if (!decision_) {
    return;
  }
  decision_->watching = true;
  const std::weak_ptr<MediaRemoteController> weakSelf = weak_from_this();
  streamWatch_ = StreamWatch::start(
      scheduler_, playerStream_, [playing = playerPlaying_] { return playing->load(); },
      {.location = track.location,
       .window = {changeTime, previousChange_},
       .stillCurrent =
           [weakSelf, track] {
             const auto self = weakSelf.lock();
             return self && self->isCurrent(track);
           }},
      {.changed = weakly(weakSelf,
                         [track](MediaRemoteController& self, const PlaybackReading& reading) {
                           self.streamChanged(track, reading);
                         }),
       .toldNothing = weakly(weakSelf, [track, changeTime](MediaRemoteController& self) {
         self.streamToldNothing(track, changeTime);
       })});
}

void MediaRemoteController::streamChanged(const MediaTrackInfo& track,
                                          const PlaybackReading& reading) {
  if (!isDecisionFor(track)) {
    return;
  }
  decision_->watching = false;
  decision_->streamChange = reading;  // it tells the detection, whatever the device does
  const std::string& key = decision_->key;
  if (formatCache_->getFormat(key) && !learning_->isGuess(key) &&
      (!decision_->evidence || decision_->evidence->source > EvidenceSource::verified)) {
    return;  // learnt meanwhile: that stands
  }
  // The rate alone: a stream's sample format is the decoder's choice (float, or 32 bits for
  // 24), and a depth change would cost a second of silence for nothing.
  const Evidence stream{EvidenceSource::streamChange, {reading.sampleRate, 0}};
  if (decision_->evidence && !supersedes(stream, *decision_->evidence)) {
    return;  // it agrees with what the device was set for, or knows less
  }
  decision_->evidence = stream;
  decision_->streamChange = reading;
  pendingPrepared_.reset();  // the current track's format is known: the next one waits
  sayDecision(track, key, stream, false);
  tellVerdict();
  switchForTrack(track, key, stream, SwitchReason::playerStream, "Stream");
}

void MediaRemoteController::streamToldNothing(const MediaTrackInfo& track,
                                              Clock::time_point changeTime) {
  if (!isDecisionFor(track)) {
    return;
  }
  decision_->watching = false;
  if (decision_->evidence) {
    return;  // the device stays as it was set for the album's or the hint's word
  }
  // Nothing known of it: it starts with the device as it is, unless the next track's format
  // was prepared meanwhile.
  recordUnknownTrack(track, changeTime);
  if (const auto prepared = std::exchange(pendingPrepared_, std::nullopt)) {
    this->prepared(*prepared);
  }
}

void MediaRemoteController::checkOwnRate(const MediaTrackInfo& track, Duration after) {
  // The track's stream opens with its change; one that changes later is the next track's (a
  // gapless player opens it before the next track is told), and tells nothing of this one.
  const Clock::time_point opened = lastChange_.value_or(scheduler_.now()) + kTrackStreamOpens;
  postAfterWeakly(
      scheduler_.userInitiated(), after, weak_from_this(),
      [track, opened](MediaRemoteController& self) {
        if (!self.isCurrent(track) || !self.playerPlaying_->load()) {
          return;
        }
        const Clock::time_point now = self.scheduler_.now();
        std::optional<double> standing;
        bool changedSince = false;
        for (const auto& reading : self.playerStream_->readings(track.location, opened, now)) {
          changedSince = changedSince || !reading.standing;
          if (reading.standing && isPlausibleFormat(reading.sampleRate, 0)) {
            standing = reading.sampleRate;
          }
        }
        if (standing && !changedSince) {
          postWeakly(self.scheduler_.main(), self.weak_from_this(),
                     [track, rate = *standing](MediaRemoteController& self) {
                       self.playerStandsAt(track, rate);
                     });
        }
      });
}

void MediaRemoteController::playerStandsAt(const MediaTrackInfo& track, double rate) {
  if (!isDecisionFor(track) || !decision_->evidence ||
      decision_->evidence->source > EvidenceSource::verified) {
    return;
  }
  const AudioFormatCache::Format format = decision_->evidence->format;
  const std::string named = quotedTitle(track) + " [" + decision_->key + "]";
  if (isSameRate(rate, format.sampleRate)) {
    if (std::exchange(playerOwnRate_, std::nullopt)) {
      console_->line("[Cache] OWN RATE " + named + " - the player puts out the track's own " +
                     kilohertzText(rate) + "kHz again");
      applyFormatIfNeeded(format.sampleRate, format.bitDepth, {decision_->key, ""});
    }
    return;
  }
  if (playerOwnRate_ && isSameRate(*playerOwnRate_, rate)) {
    return;  // followed already
  }
  // The player resamples the track itself: a device at the track's rate would have the
  // server resample it back, two resamplings where one is all it takes.
  playerOwnRate_ = rate;
  console_->line("[Cache] OWN RATE " + named + " - the player puts out " + kilohertzText(rate) +
                 "kHz itself, not the track's " + kilohertzText(format.sampleRate) +
                 "kHz: the device follows it");
  applyFormatIfNeeded(rate, format.bitDepth, {decision_->key, ""});
}

// --- Switching --------------------------------------------------------------------------

void MediaRemoteController::scheduleDetection(const MediaTrackInfo& track,
                                              Clock::time_point changeTime) {
  postAfterWeakly(scheduler_.main(), kFirstDetectionDelay, weak_from_this(),
                  [track, changeTime](MediaRemoteController& self) {
                    self.startFormatDetection(track, changeTime, 0);
                  });
}

Task<void> MediaRemoteController::switchAndResume(std::weak_ptr<MediaRemoteController> weakSelf,
                                                  SwitchRecord draft, std::uint64_t pause) {
  if (!co_await sendToPlayer(weakSelf, PlayerCommand::pauseAndRewind)) {
    co_return;
  }
  auto self = weakSelf.lock();
  if (!self) {
    co_return;
  }
  const Clock::time_point pausedAt = draft.at;
  std::optional<RecordedSwitch> done;
  if (auto controller = self->sampleRateController()) {
    // A failure is dropped: playback resumes whatever the hardware did.
    done = co_await switchAndRecord(controller, std::move(draft), self->scheduler_);
  }
  const PlayerHold::Release release = self->playerHold_.release(pause);
  self.reset();
  if (release == PlayerHold::Release::resume &&
      !co_await sendToPlayer(weakSelf, PlayerCommand::resume)) {
    co_return;
  }
  self = weakSelf.lock();
  if (!self) {
    co_return;
  }
  const Clock::time_point resumedAt = self->scheduler_.now();
  ResumeOutcome outcome;
  // Resumed, or played meanwhile (a player may play on by itself after the rewind): either
  // way it should play now, and is made sure to.
  if (release != PlayerHold::Release::notOurs) {
    ResumeConfirmation::Watched watched = self->resumeWatched(done, pausedAt);
    Scheduler& scheduler = self->scheduler_;
    self.reset();
    try {
      outcome = co_await ResumeConfirmation::confirm(scheduler, std::move(watched));
    } catch (const CancellationError&) {
      // The program ends meanwhile: the switch is kept as far as it went.
    }
    co_await resumeOn(scheduler.main());
    self = weakSelf.lock();
    if (!self) {
      co_return;
    }
  }
  if (outcome.nudgeThatWorked) {
    self->firstNudge_ = *outcome.nudgeThatWorked;  // the way that works for this player
  }
  if (!outcome.playedAgain) {
    self->playerStalled(done ? done->record.title : std::string());
  }
  if (done) {
    self->recordResumed(std::move(done->record), pausedAt, resumedAt, outcome);
  }
}

ResumeConfirmation::Watched MediaRemoteController::resumeWatched(
    const std::optional<RecordedSwitch>& done, Clock::time_point pausedAt) const {
  const std::string title = done ? done->record.title : std::string();
  const std::string key = done ? done->record.trackKey : std::string();
  return {.player = musicApp_,
          .stream = playerStream_,
          .console = console_,
          .named = "\"" + (title.empty() ? std::string("Unknown") : title) + "\" [" + key + "]",
          .pausedAt = pausedAt,
          .userTookOver =
              [reports = playerReports_, since = playerReports_->latest()] {
                return reports->pausedAfterPlaying(since);
              },
          .firstNudge = firstNudge_};
}

void MediaRemoteController::playerStalled(const std::string& title) {
  Logger(systemLog_, "MediaRemoteController")
      .error("The player did not play again after the switch for \"" + title +
             "\", though it was nudged: left as it is");
  if (verdict_) {
    verdict_->playerStalled();
  }
}

void MediaRemoteController::recordResumed(SwitchRecord record, Clock::time_point pausedAt,
                                          Clock::time_point resumedAt,
                                          const ResumeOutcome& outcome) {
  if (!switchHistory_) {
    return;
  }
  if (!outcome.playedAgain) {
    record.playedAgain = false;  // nothing was heard again: no silence to tell
    switchHistory_->record(std::move(record));
    return;
  }
  // What was heard: from the stream's last sound to its first again, as the graph saw it;
  // else from the pause to the resume.
  const StreamActivity activity =
      playerStream_ ? playerStream_->activitySince(pausedAt) : StreamActivity{};
  record.silenceMs = activity.stopped && activity.resumed
                         ? millisecondsBetween(*activity.stopped, *activity.resumed)
                         : millisecondsBetween(record.at, resumedAt);
  switchHistory_->record(std::move(record));
}

Task<bool> MediaRemoteController::sendToPlayer(std::weak_ptr<MediaRemoteController> weakSelf,
                                               PlayerCommand command) {
  // Its errors are dropped: the switch goes on whatever the player did.
  auto answered = std::make_shared<OneShotContinuation<>>();
  {
    const auto self = weakSelf.lock();
    if (!self) {
      co_return false;
    }
    self->musicApp_->send(command,
                          [answered](const ScriptResult& /*result*/) { answered->complete(); });
  }
  co_await answered->wait();
  co_return !weakSelf.expired();
}

void MediaRemoteController::applyFormatIfNeeded(double sampleRate, std::uint32_t bitDepth,
                                                NextTrack next) {
  // Nothing to do without a readable device, or when it has the format already.
  if (!deviceFormat() || deviceMatches(sampleRate, bitDepth)) {
    return;
  }
  spawn(scheduler_.main(),
        switchQuietly(
            weak_from_this(),
            SwitchRecord::asked(scheduler_.now(), SwitchReason::nextTrack, {sampleRate, bitDepth},
                                std::move(next.key), std::move(next.title))));
}

Task<void> MediaRemoteController::switchQuietly(std::weak_ptr<MediaRemoteController> weakSelf,
                                                SwitchRecord draft) {
  auto self = weakSelf.lock();
  auto controller = self ? self->sampleRateController() : nullptr;
  if (!controller) {
    co_return;
  }
  // A failure is dropped: playback was never paused.
  RecordedSwitch done = co_await switchAndRecord(controller, std::move(draft), self->scheduler_);
  if (self->switchHistory_) {
    self->switchHistory_->record(std::move(done.record));
  }
}

// --- Verification and learning ----------------------------------------------------------

void MediaRemoteController::startFormatDetection(const MediaTrackInfo& track,
                                                 Clock::time_point changeTime, int attempt) {
  // What this follower saw of the track goes with the attempt: read off the main executor.
  std::optional<AudioFileInfo> file;
  std::vector<PlaybackReading> known;
  if (isDecisionFor(track)) {
    file = decision_->file;
    if (const auto header = losslessFormat(file)) {
      known.push_back(headerReading(*header, changeTime));
    }
    if (decision_->streamChange) {
      known.push_back(*decision_->streamChange);  // it may predate the change, as tags settle
    }
  }
  postWeakly(scheduler_.userInitiated(), weak_from_this(),
             [track, changeTime, attempt, known, file](MediaRemoteController& self) {
               self.attemptDetection(track, changeTime, attempt, known, file);
             });
}

void MediaRemoteController::attemptDetection(const MediaTrackInfo& track,
                                             Clock::time_point changeTime, int attempt,
                                             const std::vector<PlaybackReading>& known,
                                             const std::optional<AudioFileInfo>& file) {
  if (!isCurrent(track)) {
    return;  // the track has changed: this chain ends
  }
  const auto key = track.cacheKey();
  if (!key) {
    return;
  }
  const auto format = logDetector_.detectFormatFromLogs(changeTime, track.location, known);
  if (!format) {
    if (attempt >= kLastDetectionAttempt) {
      return;
    }
    // The next attempt starts on the main executor, with what is known of the track by then.
    postAfterWeakly(scheduler_.main(), kDetectionRetryDelay, weak_from_this(),
                    [track, changeTime, attempt](MediaRemoteController& self) {
                      self.startFormatDetection(track, changeTime, attempt + 1);
                    });
    return;
  }
  postWeakly(scheduler_.main(), weak_from_this(),
             [format = *format, key = *key, track = withKeyOfFile(track, file)](
                 MediaRemoteController& self) { self.evaluateDetectedFormat(format, key, track); });
}

void MediaRemoteController::evaluateDetectedFormat(const DetectedFormat& format,
                                                   const std::string& key,
                                                   const MediaTrackInfo& track) {
  if (learning_->evaluate(format, key, track)) {
    learnt(format, key, track);
  }
}

void MediaRemoteController::learnFormat(const DetectedFormat& format, const std::string& key,
                                        const MediaTrackInfo& track) {
  learning_->learn(format, key, track);
  learnt(format, key, track);
}

void MediaRemoteController::learnt(const DetectedFormat& format, const std::string& key,
                                   const MediaTrackInfo& track) {
  const AudioFormatCache::Format learntFormat{format.sampleRate,
                                              static_cast<std::uint32_t>(format.bitDepth)};
  if (decision_ && decision_->key == key && isCurrent(track) &&
      (!decision_->evidence || decision_->evidence->source > EvidenceSource::verified)) {
    decision_->evidence = Evidence{EvidenceSource::verified, learntFormat};
    tellVerdict();
    if (playerStream_) {
      checkOwnRate(track, Duration::zero());
    }
  }
  seedNextTrackFromSameAlbum(track.album, track.artist, learntFormat.sampleRate,
                             learntFormat.bitDepth);
}

// --- Next-track preparation -------------------------------------------------------------

void MediaRemoteController::prefetchNextTrackFormat() {
  preparation_->prefetch();
}

void MediaRemoteController::seedNextTrackFromSameAlbum(const std::optional<std::string>& album,
                                                       const std::optional<std::string>& artist,
                                                       double sampleRate, std::uint32_t bitDepth) {
  preparation_->seedFromAlbum(album, artist, {sampleRate, bitDepth});
}

CurrentTrackFormat MediaRemoteController::currentTrackFormat() const {
  if (!decision_ || !currentTrack_.value()) {
    return CurrentTrackFormat::unknown;
  }
  if (decision_->evidence) {
    return CurrentTrackFormat::known;
  }
  return decision_->watching ? CurrentTrackFormat::beingLearnt : CurrentTrackFormat::unknown;
}

void MediaRemoteController::prepared(const NextTrackPreparation::Prepared& prepared) {
  const CurrentTrackFormat current = currentTrackFormat();
  const auto currentFormat =
      decision_ && decision_->evidence ? std::optional(decision_->evidence->format) : std::nullopt;
  if (mayPrepareNow(current, currentFormat, prepared.format)) {
    const auto target = deviceFormatFor(prepared.format);
    applyFormatIfNeeded(target.sampleRate, target.bitDepth, {prepared.key, prepared.title});
  } else if (current == CurrentTrackFormat::beingLearnt) {
    pendingPrepared_ = prepared;  // once the stream told nothing of the current track
  }
  // Else the current track is known at another format: the next track's change finds what
  // was prepared (a hint, a guess) at its boundary.
}

}  // namespace quorvane
