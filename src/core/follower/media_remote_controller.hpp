#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/sample_rate_controller.hpp"
#include "core/follower/format_evidence.hpp"
#include "core/follower/format_learning.hpp"
#include "core/follower/media_track_info.hpp"
#include "core/follower/next_track_preparation.hpp"
#include "core/follower/player_hold.hpp"
#include "core/follower/resume_confirmation.hpp"
#include "core/follower/stream_watch.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/detected_format.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/formats/music_log_detector.hpp"
#include "core/history/recorded_switch.hpp"
#include "core/history/switch_history.hpp"
#include "ports/audio_file_reader.hpp"
#include "ports/console.hpp"
#include "ports/music_app.hpp"
#include "ports/playback_reading_source.hpp"
#include "ports/playback_verdict.hpp"
#include "ports/system_log.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// Follows the music application: accepts its track changes, switches the output device
/// before each track plays (pausing a playing player at the track's start and resuming it
/// once the hardware has answered; a paused one is switched quietly), verifies the format really
/// played from the player's diagnostics and learns it, and prepares the next track.
///
/// A track's format is taken from the strongest evidence there is (see FormatEvidence): its
/// file's header, a format learnt here, its player's stream changing with it, the album's,
/// the shared database's hint. Weaker evidence gives way as soon as stronger comes (the
/// stream is watched for a track known only from the album or a hint). A player that puts
/// every track out at one rate of its own is followed at that rate: one resampling, not two.
/// The pieces have one job each: the stream's watch (StreamWatch), learning and its vote
/// (FormatLearning), the next track's preparation (NextTrackPreparation); this object takes
/// the player's changes in and decides.
///
/// Notifications, decisions, evaluation and learning run on the main executor; detection
/// attempts and the stream's watch on the user-initiated queue; next-track preparation on the
/// utility queue.
class MediaRemoteController : public std::enable_shared_from_this<MediaRemoteController> {
 public:
  struct Dependencies {
    std::shared_ptr<MusicApp> musicApp;
    Scheduler& scheduler;
    std::shared_ptr<AudioFormatCache> formatCache;
    std::shared_ptr<FirebaseFormatService> firebaseService;
    std::shared_ptr<LogStore> logStore;
    std::shared_ptr<Console> console;
    /// Reads a local track's own header at the change, once per track, where the player
    /// names its file; none where tracks are not files.
    std::shared_ptr<AudioFileReader> fileReader = nullptr;
    /// What else tells the format really played, beside the log store and the file.
    std::vector<std::shared_ptr<PlaybackReadingSource>> readingSources = {};
    /// The followed player's own output stream: a format it takes with a track that nothing
    /// else knows is that track's. None: such a track waits for its detection.
    std::shared_ptr<PlaybackReadingSource> playerStream = nullptr;
    /// Where each switch is kept; none: not kept.
    std::shared_ptr<SwitchHistory> switchHistory = nullptr;
    /// Told each track's format as it becomes known; none: told nothing.
    std::shared_ptr<PlaybackVerdictSource> verdict = nullptr;
    /// Where a player that does not play again after a switch is told of.
    std::shared_ptr<SystemLog> systemLog = nullptr;
  };

  static constexpr Duration kFirstDetectionDelay = std::chrono::seconds(3);
  static constexpr Duration kDetectionRetryDelay = std::chrono::seconds(1);
  static constexpr int kLastDetectionAttempt = 30;
  static constexpr int kLowerDetectionsToLearn = FormatLearning::kLowerDetectionsToLearn;
  /// When a track's rate is known, how long after its change the player's stream is asked
  /// whether it carries that rate, or one of the player's own.
  static constexpr Duration kOwnRateCheck = std::chrono::seconds(3);
  /// How soon after a track's change its player's stream is open: a change of the stream's
  /// format later than this is no longer the track's.
  static constexpr Duration kTrackStreamOpens = std::chrono::seconds(1);

  /// Builds the follower and starts observing the player's notifications.
  static std::shared_ptr<MediaRemoteController> create(Dependencies dependencies);
  /// The process-wide follower over the installed platform, created on first use by the
  /// composition root.
  static const std::shared_ptr<MediaRemoteController>& shared();

  /// Held weakly: the follower never keeps the controller alive.
  void setSampleRateController(const std::shared_ptr<SampleRateController>& controller);
  [[nodiscard]] std::shared_ptr<SampleRateController> sampleRateController() const;

  /// The one entry of the player's events.
  void handleMusicNotification(const PlayerInfoNotification& notification);

  [[nodiscard]] const ObservableProperty<std::optional<MediaTrackInfo>>& currentTrack() const {
    return currentTrack_;
  }
  [[nodiscard]] const ObservableProperty<std::optional<MediaTrackInfo>>& previousTrack() const {
    return previousTrack_;
  }
  [[nodiscard]] const ObservableProperty<std::optional<DetectedFormat>>& detectedFormat() const {
    return detectedFormat_;
  }

  /// The next track a quiet change prepares for: its key and, where known, its title.
  struct NextTrack {
    std::string key;
    std::string title;
  };
  /// Changes the device quietly (no pause) when it is not in the format already. Any thread.
  void applyFormatIfNeeded(double sampleRate, std::uint32_t bitDepth, NextTrack next = {});

  // Steps of the follower, public for the tests that drive them one by one.
  /// `fromFile`: the format the track's own file header gives, read before (off the main
  /// executor); none where it has no readable header.
  void switchFormat(const MediaTrackInfo& track, const std::string& key,
                    const std::optional<MediaTrackInfo>& outgoing,
                    std::chrono::system_clock::time_point changeTime,
                    const std::optional<AudioFormatCache::Format>& fromFile);
  [[nodiscard]] std::optional<AudioFormatCache::Format> sameAlbumFormat(
      const MediaTrackInfo& track, const std::optional<MediaTrackInfo>& outgoing) const;
  void startFormatDetection(const MediaTrackInfo& track,
                            std::chrono::system_clock::time_point changeTime, int attempt);
  void evaluateDetectedFormat(const DetectedFormat& format, const std::string& key,
                              const MediaTrackInfo& track);
  void learnFormat(const DetectedFormat& format, const std::string& key,
                   const MediaTrackInfo& track);
  void prefetchNextTrackFormat();
  void seedNextTrackFromSameAlbum(const std::optional<std::string>& album,
                                  const std::optional<std::string>& artist, double sampleRate,
                                  std::uint32_t bitDepth);

  [[nodiscard]] int lowerQualityCount(const std::string& key) const {
    return learning_->lowerQualityCount(key);
  }
  /// How many tracks have a count above 0 kept: the others take no room.
  [[nodiscard]] std::size_t lowerQualityCountsKept() const {
    return learning_->lowerQualityCountsKept();
  }

 private:
  /// What was decided for the current track; main executor only.
  struct Decision {
    explicit Decision(std::string trackKey) : key(std::move(trackKey)) {}

    std::string key;
    /// What the device was set for; none while nothing is known.
    std::optional<Evidence> evidence;
    /// Its file's header, as read once at the change.
    std::optional<AudioFileInfo> file;
    /// The change of its player's stream that came with it, where the watch saw one.
    std::optional<PlaybackReading> streamChange;
    /// Its player's stream is still watched.
    bool watching = false;
  };

  explicit MediaRemoteController(Dependencies dependencies);

  /// The format a local track's file gives in its header: lossless audio only (a lossy
  /// file has no bit depth to give).
  [[nodiscard]] static std::optional<AudioFormatCache::Format> losslessFormat(
      const std::optional<AudioFileInfo>& file);
  [[nodiscard]] std::optional<AudioFileInfo> readFile(const MediaTrackInfo& track) const;
  /// What is known of the track at its change, its file's header aside.
  [[nodiscard]] TrackEvidence evidenceAtChange(
      const MediaTrackInfo& track, const std::string& key,
      const std::optional<MediaTrackInfo>& outgoing,
      const std::optional<AudioFormatCache::Format>& fromFile) const;
  /// Says on the console what the track's format was taken from.
  void sayDecision(const MediaTrackInfo& track, const std::string& key, const Evidence& evidence,
                   bool inferredNow) const;
  /// The default device's physical format; empty without a controller or when unreadable.
  [[nodiscard]] std::optional<AudioStreamBasicDescription> deviceFormat() const;
  [[nodiscard]] bool deviceMatches(double sampleRate, std::uint32_t bitDepth) const;
  /// The format the device is to take for `format`: at the player's own rate where it puts
  /// every track out at one.
  [[nodiscard]] AudioFormatCache::Format deviceFormatFor(AudioFormatCache::Format format) const;
  void scheduleDetection(const MediaTrackInfo& track,
                         std::chrono::system_clock::time_point changeTime);
  /// Sets the device for `evidence` at the track's start, pausing a playing player meanwhile,
  /// unless the device holds it already; `reason` and `source` say why.
  void switchForTrack(const MediaTrackInfo& track, const std::string& key, const Evidence& evidence,
                      SwitchReason reason, const std::string& source);
  /// Makes the switch `draft` asks for, pausing a playing player meanwhile, unless the device
  /// `matches` it already; `source` names where its format came from.
  void switchForTrack(SwitchRecord draft, const std::string& source, bool matches);
  /// Whether `track` is the one playing now, whatever its tags say meanwhile.
  [[nodiscard]] bool isCurrent(const MediaTrackInfo& track) const;
  [[nodiscard]] bool isDecisionFor(const MediaTrackInfo& track) const;
  /// Keeps a followed track that started without a switch, for its verdict.
  void recordWithoutSwitch(SwitchRecord draft);
  /// The same for a track nothing was known of, heard at `changeTime`.
  void recordUnknownTrack(const MediaTrackInfo& track,
                          std::chrono::system_clock::time_point changeTime);
  /// Watches the player's stream for `track` (see StreamWatch).
  void watchStream(const MediaTrackInfo& track, std::chrono::system_clock::time_point changeTime);
  /// The stream changed for the current track: its rate, where nothing stronger knows it.
  void streamChanged(const MediaTrackInfo& track, const PlaybackReading& reading);
  /// The stream told nothing of the current track.
  void streamToldNothing(const MediaTrackInfo& track,
                         std::chrono::system_clock::time_point changeTime);
  /// Tells the verdict the current track's format as known now.
  void tellVerdict() const;
  /// Asks the player's stream, `after` a while, whether it carries the current track's
  /// rate or one of the player's own.
  void checkOwnRate(const MediaTrackInfo& track, Duration after);
  /// What was learnt for `track` is what the current one is known by now.
  void learnt(const DetectedFormat& format, const std::string& key, const MediaTrackInfo& track);
  /// The player's stream, unchanged for the track, stands at `rate`.
  void playerStandsAt(const MediaTrackInfo& track, double rate);
  /// One reading of what the track plays; `known` is what this follower saw of it already
  /// (its file's header, its stream's change), `file` its header.
  void attemptDetection(const MediaTrackInfo& track,
                        std::chrono::system_clock::time_point changeTime, int attempt,
                        const std::vector<PlaybackReading>& known,
                        const std::optional<AudioFileInfo>& file);
  /// What the next track's preparation made ready: set now where it may move the device.
  void prepared(const NextTrackPreparation::Prepared& prepared);
  [[nodiscard]] CurrentTrackFormat currentTrackFormat() const;
  /// Pauses the player at the track's start, switches for `draft`, and resumes the player
  /// unless the user took it over meanwhile or a later switch holds it now (see PlayerHold:
  /// `pause` is the pause's ticket).
  static Task<void> switchAndResume(std::weak_ptr<MediaRemoteController> weakSelf,
                                    SwitchRecord draft, std::uint64_t pause);
  /// Sends `command` to the player and goes on once it answered (or its time-out passed),
  /// on the executor the task runs on: nothing waits for the player meanwhile, and the
  /// follower (with the player's adapter) is not held while it answers. False when the
  /// follower is gone by then.
  static Task<bool> sendToPlayer(std::weak_ptr<MediaRemoteController> weakSelf,
                                 PlayerCommand command);
  static Task<void> switchQuietly(std::weak_ptr<MediaRemoteController> weakSelf,
                                  SwitchRecord draft);
  /// What the confirmation of a resume after `done` watches.
  [[nodiscard]] ResumeConfirmation::Watched resumeWatched(
      const std::optional<RecordedSwitch>& done,
      std::chrono::system_clock::time_point pausedAt) const;
  /// The player did not play again after the switch for `title`: said in the log and the
  /// verdict.
  void playerStalled(const std::string& title);
  /// Keeps the switch with what was heard of it (see ResumeConfirmation).
  void recordResumed(SwitchRecord record, std::chrono::system_clock::time_point pausedAt,
                     std::chrono::system_clock::time_point resumedAt, const ResumeOutcome& outcome);

  std::shared_ptr<MusicApp> musicApp_;
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;

  ObservableProperty<std::optional<MediaTrackInfo>> currentTrack_;
  ObservableProperty<std::optional<MediaTrackInfo>> previousTrack_;
  ObservableProperty<std::optional<DetectedFormat>> detectedFormat_;
  std::shared_ptr<AudioFormatCache> formatCache_;
  MusicLogDetector logDetector_;
  std::shared_ptr<FirebaseFormatService> firebaseService_;
  std::shared_ptr<AudioFileReader> fileReader_;
  std::shared_ptr<PlaybackReadingSource> playerStream_;
  std::shared_ptr<SwitchHistory> switchHistory_;
  std::shared_ptr<PlaybackVerdictSource> verdict_;
  std::shared_ptr<SystemLog> systemLog_;
  std::shared_ptr<FormatLearning> learning_;
  std::shared_ptr<NextTrackPreparation> preparation_;
  mutable std::mutex controllerMutex_;
  std::weak_ptr<SampleRateController> sampleRateController_;
  // Main executor only:
  PlayerHold playerHold_;
  std::optional<Decision> decision_;
  /// When the last change was heard, and the one before it.
  std::optional<std::chrono::system_clock::time_point> lastChange_;
  std::optional<std::chrono::system_clock::time_point> previousChange_;
  std::shared_ptr<StreamWatch> streamWatch_;
  /// The rate the player puts every track out at itself, where it does.
  std::optional<double> playerOwnRate_;
  /// Prepared for the next track while the current one is still watched.
  std::optional<NextTrackPreparation::Prepared> pendingPrepared_;
  /// Whether the player plays, for the stream's watch on its queue.
  std::shared_ptr<std::atomic<bool>> playerPlaying_ = std::make_shared<std::atomic<bool>>(true);
  /// The order of the player's reports of its state, read by a resume's confirmation on its
  /// queue: the player's own late word of the switch's pause is no user's.
  struct PlayerReports {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> lastPlaying{0};
    std::atomic<std::uint64_t> lastPaused{0};

    void note(bool playing) { (playing ? lastPlaying : lastPaused).store(++count); }
    [[nodiscard]] std::uint64_t latest() const { return count.load(); }
    /// Whether, since the report `since`, it said it played and then that it was paused (or
    /// stopped): the user has taken it over.
    [[nodiscard]] bool pausedAfterPlaying(std::uint64_t since) const {
      const std::uint64_t playing = lastPlaying.load();
      const std::uint64_t paused = lastPaused.load();
      return playing > since && paused > playing;
    }
  };
  std::shared_ptr<PlayerReports> playerReports_ = std::make_shared<PlayerReports>();
  /// The nudge that last brought the player back after a switch.
  Nudge firstNudge_ = Nudge::playAgain;
  Subscription notificationSubscription_;
};

}  // namespace quorvane
