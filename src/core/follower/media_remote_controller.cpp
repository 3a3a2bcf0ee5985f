#include "core/follower/media_remote_controller.hpp"

#include <limits>
#include <utility>

#include "core/audio/sample_rate_rules.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/format_quality.hpp"
#include "core/formats/plausible_format.hpp"
#include "core/history/recorded_switch.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/spawn.hpp"
#include "runtime/weak.hpp"
#include "support/shared_track_key.hpp"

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

bool fitsCachedDepth(std::int64_t bitDepth) {
  return bitDepth >= 0 && bitDepth <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::shared_ptr<MediaRemoteController> MediaRemoteController::create(Dependencies dependencies) {
  std::shared_ptr<MediaRemoteController> follower(
      new MediaRemoteController(std::move(dependencies)));
  follower->notificationSubscription_ = follower->musicApp_->observePlayerInfo(weakly(
      follower->weak_from_this(), [](MediaRemoteController& self, const PlayerInfoNotification& n) {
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
      switchHistory_(std::move(dependencies.switchHistory)) {}

void MediaRemoteController::setSampleRateController(
    const std::shared_ptr<SampleRateController>& controller) {
  std::lock_guard lock(controllerMutex_);
  sampleRateController_ = controller;
}

std::shared_ptr<SampleRateController> MediaRemoteController::sampleRateController() const {
  std::lock_guard lock(controllerMutex_);
  return sampleRateController_.lock();
}

int MediaRemoteController::lowerQualityCount(const std::string& key) const {
  auto found = lowerQualityCount_.find(key);
  return found == lowerQualityCount_.end() ? 0 : found->second;
}

// --- Intake -----------------------------------------------------------------------------

void MediaRemoteController::handleMusicNotification(const PlayerInfoNotification& notification) {
  if (!notification.userInfo) {
    return;
  }
  playerHold_.noteNotification(*notification.userInfo);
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
  if (!fileReader_ || !isPresent(track.location)) {
    switchFormat(track, *key, outgoing, changeTime, std::nullopt);
    return;
  }
  // The file's header is read off the main executor: a file on a slow or sleeping disk, or
  // over the network, must not hold the interface.
  postWeakly(scheduler_.userInitiated(), weak_from_this(),
             [track, key = *key, outgoing, changeTime](MediaRemoteController& self) {
               postWeakly(self.scheduler_.main(), self.weak_from_this(),
                          [track, key, outgoing, changeTime,
                           fromFile = self.fileFormat(track)](MediaRemoteController& self) {
                            if (self.isCurrent(track)) {  // else another track came meanwhile
                              self.switchFormat(track, key, outgoing, changeTime, fromFile);
                            }
                          });
             });
}

bool MediaRemoteController::isCurrent(const MediaTrackInfo& track) const {
  // The current track is a thread-safe property: read on any queue.
  const auto current = currentTrack_.value();
  return current && current->cacheKey() == track.cacheKey();
}

// --- Switching at a change --------------------------------------------------------------

void MediaRemoteController::switchFormat(const MediaTrackInfo& track, const std::string& key,
                                         const std::optional<MediaTrackInfo>& outgoing,
                                         Clock::time_point changeTime,
                                         const std::optional<AudioFormatCache::Format>& fromFile) {
  auto cached = formatCache_->getFormat(key);
  if (cached && fromFile && *cached != *fromFile) {
    cached.reset();  // a guess (the album's, the next track's) the file's own header disproves
  }
  const auto inferred = cached || fromFile ? std::nullopt : sameAlbumFormat(track, outgoing);
  if (!cached && !inferred && !fromFile) {
    console_->line("[Cache] MISS " + quotedTitle(track) + " [" + key + "]");
    if (playerStream_) {
      awaitStreamFormat(track, changeTime, scheduler_.now() + kStreamWait);
    } else {
      recordUnknownTrack(track, changeTime);
    }
    scheduleDetection(track, changeTime);
    prefetchNextTrackFormat();
    return;
  }
  const AudioFormatCache::Format format = cached ? *cached : inferred ? *inferred : *fromFile;
  const bool matches = deviceMatches(format.sampleRate, format.bitDepth);  // "Seamless" or not
  std::string source;
  SwitchRecord draft =
      SwitchRecord::asked(scheduler_.now(), SwitchReason::cacheHit,
                          {format.sampleRate, format.bitDepth}, key, track.title.value_or(""));
  if (cached) {
    console_->line("[Cache] HIT " + quotedTitle(track) + " [" + key + "] - " +
                   formatText(format.bitDepth, format.sampleRate));
    source = matches ? "Seamless" : "Cache";
  } else if (fromFile) {
    // Known at once from the file's own header; the readings still verify and teach it.
    console_->line("[Cache] FILE " + quotedTitle(track) + " [" + key + "] - " +
                   formatText(format.bitDepth, format.sampleRate));
    source = "File";
    draft.reason = SwitchReason::fileHeader;
  } else {
    console_->line("[Cache] INFER " + quotedTitle(track) + " [" + key + "] (same album) - " +
                   formatText(format.bitDepth, format.sampleRate));
    source = "Same Album";
    draft.reason = SwitchReason::albumInference;
  }
  if (inferred) {
    formatCache_->storeFormat(key, format.sampleRate, format.bitDepth);
  }
  switchForTrack(std::move(draft), source, matches);
  scheduleDetection(track, changeTime);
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

void MediaRemoteController::awaitStreamFormat(const MediaTrackInfo& track,
                                              Clock::time_point changeTime,
                                              Clock::time_point deadline) {
  postWeakly(scheduler_.userInitiated(), weak_from_this(),
             [track, changeTime, deadline](MediaRemoteController& self) {
               self.askStream(track, changeTime, deadline);
             });
}

void MediaRemoteController::askStream(const MediaTrackInfo& track, Clock::time_point changeTime,
                                      Clock::time_point deadline) {
  if (!isCurrent(track)) {
    return;  // another track came meanwhile
  }
  const Clock::time_point now = scheduler_.now();
  if (const auto changed = streamChangeWith(track, changeTime, now)) {
    postWeakly(scheduler_.main(), weak_from_this(),
               [track, reading = *changed](MediaRemoteController& self) {
                 if (const auto key = track.cacheKey(); key && self.isCurrent(track)) {
                   self.adoptStreamFormat(track, *key, reading);
                 }
               });
  } else if (now + kStreamPollInterval <= deadline) {
    postAfterWeakly(scheduler_.userInitiated(), kStreamPollInterval, weak_from_this(),
                    [track, changeTime, deadline](MediaRemoteController& self) {
                      self.askStream(track, changeTime, deadline);
                    });
  } else {
    // Nothing known of it: it starts with the device as it is.
    postWeakly(scheduler_.main(), weak_from_this(),
               [track, changeTime](MediaRemoteController& self) {
                 self.recordUnknownTrack(track, changeTime);
               });
  }
}

std::optional<PlaybackReading> MediaRemoteController::streamChangeWith(
    const MediaTrackInfo& track, Clock::time_point changeTime, Clock::time_point now) const {
  const Clock::time_point since = changeTime - kStreamChangeLead;
  std::optional<PlaybackReading> changed;
  for (const PlaybackReading& reading : playerStream_->readings(track.location, since, now)) {
    // Only a change seen with the track is its format; the standing one may still be the
    // previous track's.
    if (!reading.standing && isPlausibleFormat(reading.sampleRate, reading.bitDepth) &&
        (!changed || reading.date >= changed->date)) {
      changed = reading;
    }
  }
  return changed;
}

void MediaRemoteController::adoptStreamFormat(const MediaTrackInfo& track, const std::string& key,
                                              const PlaybackReading& reading) {
  if (formatCache_->getFormat(key)) {
    return;  // learnt meanwhile (the shared database): that switch stands
  }
  // The rate alone: a stream's sample format is the decoder's choice (float, or 32 bits for
  // 24), and a depth change would cost a second of silence for nothing.
  console_->line("[Cache] STREAM " + quotedTitle(track) + " [" + key + "] - " +
                 kilohertzText(reading.sampleRate) + "kHz");
  switchForTrack(SwitchRecord::asked(scheduler_.now(), SwitchReason::playerStream,
                                     {reading.sampleRate, 0}, key, track.title.value_or("")),
                 "Stream", deviceMatches(reading.sampleRate, 0));
}

std::optional<AudioFormatCache::Format> MediaRemoteController::fileFormat(
    const MediaTrackInfo& track) const {
  if (!fileReader_ || !isPresent(track.location)) {
    return std::nullopt;
  }
  const auto info = fileReader_->read(*track.location);
  if (!info || !info->lossless || info->bitDepth == 0 ||
      !isPlausibleFormat(info->sampleRate, info->bitDepth)) {
    return std::nullopt;
  }
  return AudioFormatCache::Format{info->sampleRate, info->bitDepth};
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
  std::optional<RecordedSwitch> done;
  if (auto controller = self->sampleRateController()) {
    // A failure is dropped: playback resumes whatever the hardware did.
    done = co_await switchAndRecord(controller, std::move(draft), self->scheduler_);
  }
  const bool resume = self->playerHold_.release(pause);
  self.reset();
  if (resume && !co_await sendToPlayer(weakSelf, PlayerCommand::resume)) {
    co_return;
  }
  self = weakSelf.lock();
  if (self && done) {
    done->record.silenceMs = millisecondsBetween(done->record.at, self->scheduler_.now());
    if (self->switchHistory_) {
      self->switchHistory_->record(std::move(done->record));
    }
  }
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
  postWeakly(scheduler_.userInitiated(), weak_from_this(),
             [track, changeTime, attempt](MediaRemoteController& self) {
               self.attemptDetection(track, changeTime, attempt);
             });
}

void MediaRemoteController::attemptDetection(const MediaTrackInfo& track,
                                             Clock::time_point changeTime, int attempt) {
  if (!isCurrent(track)) {
    return;  // the track has changed: this chain ends
  }
  const auto key = track.cacheKey();
  if (!key) {
    return;
  }
  const auto format = logDetector_.detectFormatFromLogs(changeTime, track.location);
  if (!format) {
    if (attempt >= kLastDetectionAttempt) {
      return;
    }
    postAfterWeakly(scheduler_.userInitiated(), kDetectionRetryDelay, weak_from_this(),
                    [track, changeTime, attempt](MediaRemoteController& self) {
                      self.startFormatDetection(track, changeTime, attempt + 1);
                    });
    return;
  }
  postWeakly(scheduler_.main(), weak_from_this(),
             [format = *format, key = *key, track = withRecordingOf(track)](
                 MediaRemoteController& self) { self.evaluateDetectedFormat(format, key, track); });
}

MediaTrackInfo MediaRemoteController::withRecordingOf(MediaTrackInfo track) const {
  if (!fileReader_ || !isPresent(track.location)) {
    return track;
  }
  const auto info = fileReader_->read(*track.location);
  if (auto recording = info ? SharedTrackKey::ofMusicBrainzRecording(info->musicBrainzRecordingId)
                            : std::nullopt) {
    track.sharedId = std::move(recording);
  }
  return track;
}

void MediaRemoteController::evaluateDetectedFormat(const DetectedFormat& format,
                                                   const std::string& key,
                                                   const MediaTrackInfo& track) {
  if (!fitsCachedDepth(format.bitDepth)) {
    return;  // a depth the cache cannot hold is no format to learn
  }
  const auto cached = formatCache_->getFormat(key);
  if (!cached) {
    learnFormat(format, key, track);
    return;
  }
  // A reading without a depth of its own (a float stream) weighs the rate alone.
  const std::int64_t depth = format.bitDepth != 0 ? format.bitDepth : cached->bitDepth;
  switch (compareQuality(format.sampleRate, depth, cached->sampleRate, cached->bitDepth)) {
    case FormatQuality::same:
      lowerQualityCount_.erase(key);  // a count of 0: kept as none, so the table stays small
      return;
    case FormatQuality::higher:
      lowerQualityCount_.erase(key);
      learnFormat(format, key, track);
      return;
    case FormatQuality::lower:
      break;
  }
  if (format.priority >= DetectedFormat::kTracksOwnPriority) {
    learnFormat(format, key, track);  // the track's own header: no passing misreading to outwait
    return;
  }
  const int lowerCount = ++lowerQualityCount_[key];
  if (lowerCount < kLowerDetectionsToLearn) {
    return;
  }
  lowerQualityCount_.erase(key);
  learnFormat(format, key, track);
}

void MediaRemoteController::learnFormat(const DetectedFormat& format, const std::string& key,
                                        const MediaTrackInfo& track) {
  console_->line("[Cache] SAVE " + quotedTitle(track) + " [" + key + "] - " +
                 formatText(format.bitDepth, format.sampleRate) + " (" + format.source + ")");
  const auto bitDepth = static_cast<std::uint32_t>(format.bitDepth);
  formatCache_->storeFormat(key, format.sampleRate, bitDepth);
  if (const auto shared = track.sharedKey()) {
    firebaseService_->reportFormat(*shared, format.bitDepth, format.sampleRate);
  }
  postWeakly(scheduler_.utility(), weak_from_this(),
             [album = track.album, artist = track.artist, rate = format.sampleRate,
              bitDepth](MediaRemoteController& self) {
               self.seedNextTrackFromSameAlbum(album, artist, rate, bitDepth);
             });
}

// --- Next-track preparation -------------------------------------------------------------

void MediaRemoteController::askPlayer(
    PlayerCommand command, std::function<void(MediaRemoteController&, const ScriptResult&)> use) {
  musicApp_->send(command, [weakSelf = weak_from_this(), &utility = scheduler_.utility(),
                            use = std::move(use)](ScriptResult result) {
    postWeakly(utility, weakSelf, [use, result = std::move(result)](MediaRemoteController& self) {
      use(self, result);
    });
  });
}

void MediaRemoteController::askPlayerText(
    PlayerCommand command, std::function<void(MediaRemoteController&, std::string)> use) {
  askPlayer(command,
            [use = std::move(use)](MediaRemoteController& self, const ScriptResult& result) {
              if (result.created && !result.error && result.text && !result.text->empty()) {
                use(self, *result.text);
              }
            });
}

void MediaRemoteController::prefetchNextTrackFormat() {
  askPlayerText(PlayerCommand::nextTrackIdAndName,
                [](MediaRemoteController& self, const std::string& text) {
                  if (auto next = NextTrackAnswer::readIdAndName(text)) {
                    self.askSharedKeyOf(std::move(*next));
                  }
                });
}

void MediaRemoteController::askSharedKeyOf(NextTrackAnswer::IdAndName next) {
  // A text is the player's own shared key (empty: none); no text, its ids are shared ones.
  askPlayer(PlayerCommand::nextTrackSharedId,
            [next = std::move(next)](MediaRemoteController& self, const ScriptResult& result) {
              std::optional<std::string> shared = next.key;
              if (result.created && !result.error && result.text) {
                shared = result.text->empty() ? std::nullopt : result.text;
              }
              self.prefetchFormatOf(next, shared);
            });
}

void MediaRemoteController::prefetchFormatOf(const NextTrackAnswer::IdAndName& next,
                                             const std::optional<std::string>& sharedKey) {
  // Anyone may write to the shared database: a rate the device does not offer is no use.
  firebaseService_->prefetchFormat(
      next.key, sharedKey, next.name,
      weakly(weak_from_this(),
             [next = NextTrack{next.key, next.name.value_or("")}](
                 MediaRemoteController& self, std::uint32_t bitDepth, double sampleRate) {
               self.applyFormatIfNeeded(sampleRate, bitDepth, next);
             }),
      [weakSelf = weak_from_this()](double sampleRate) {
        const auto self = weakSelf.lock();
        const auto controller = self ? self->sampleRateController() : nullptr;
        return controller && controller->offersRate(sampleRate);
      });
}

void MediaRemoteController::seedNextTrackFromSameAlbum(const std::optional<std::string>& album,
                                                       const std::optional<std::string>& artist,
                                                       double sampleRate, std::uint32_t bitDepth) {
  if (!isPresent(album)) {
    return;
  }
  askPlayerText(PlayerCommand::nextTrackIdAlbumAndArtist,
                [album = *album, artist, sampleRate, bitDepth](MediaRemoteController& self,
                                                               const std::string& text) {
                  self.seedNextTrack(NextTrackAnswer::readIdAlbumAndArtist(text), album, artist,
                                     sampleRate, bitDepth);
                });
}

void MediaRemoteController::seedNextTrack(
    const std::optional<NextTrackAnswer::IdAlbumAndArtist>& next, const std::string& album,
    const std::optional<std::string>& artist, double sampleRate, std::uint32_t bitDepth) {
  if (!next || next->album != album || (isPresent(artist) && next->artist != *artist)) {
    return;
  }
  if (!formatCache_->getFormat(next->key)) {
    formatCache_->storeFormat(next->key, sampleRate, bitDepth);
  }
  applyFormatIfNeeded(sampleRate, bitDepth, {next->key, ""});
}

}  // namespace quorvane
