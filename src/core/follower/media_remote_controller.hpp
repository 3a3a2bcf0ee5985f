#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio/sample_rate_controller.hpp"
#include "core/follower/media_track_info.hpp"
#include "core/follower/next_track_answer.hpp"
#include "core/follower/player_hold.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/detected_format.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/formats/music_log_detector.hpp"
#include "core/history/switch_history.hpp"
#include "ports/audio_file_reader.hpp"
#include "ports/console.hpp"
#include "ports/music_app.hpp"
#include "ports/playback_reading_source.hpp"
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
/// Notifications, evaluation and learning run on the main executor; detection attempts on
/// the user-initiated queue; next-track preparation on the utility queue.
class MediaRemoteController : public std::enable_shared_from_this<MediaRemoteController> {
 public:
  struct Dependencies {
    std::shared_ptr<MusicApp> musicApp;
    Scheduler& scheduler;
    std::shared_ptr<AudioFormatCache> formatCache;
    std::shared_ptr<FirebaseFormatService> firebaseService;
    std::shared_ptr<LogStore> logStore;
    std::shared_ptr<Console> console;
    /// Reads a local track's own header at the change, where the player names its file;
    /// none where tracks are not files.
    std::shared_ptr<AudioFileReader> fileReader = nullptr;
    /// What else tells the format really played, beside the log store.
    std::vector<std::shared_ptr<PlaybackReadingSource>> readingSources = {};
    /// The followed player's own output stream: a format it takes with a track that nothing
    /// else knows is that track's. None: such a track waits for its detection.
    std::shared_ptr<PlaybackReadingSource> playerStream = nullptr;
    /// Where each switch is kept; none: not kept.
    std::shared_ptr<SwitchHistory> switchHistory = nullptr;
  };

  static constexpr Duration kFirstDetectionDelay = std::chrono::seconds(3);
  static constexpr Duration kDetectionRetryDelay = std::chrono::seconds(1);
  static constexpr int kLastDetectionAttempt = 30;
  static constexpr int kLowerDetectionsToLearn = 3;
  /// How long a track nothing knows waits for the player's stream to show its format.
  static constexpr Duration kStreamWait = std::chrono::milliseconds(300);
  static constexpr Duration kStreamPollInterval = std::chrono::milliseconds(20);
  /// A stream change this long before the change was heard counts as the track's: players
  /// open the new track's stream while their tags are still settling.
  static constexpr Duration kStreamChangeLead = std::chrono::milliseconds(500);

  /// Builds the follower and starts observing the player's notifications.
  static std::shared_ptr<MediaRemoteController> create(Dependencies dependencies);
  /// The process-wide follower over the installed platform, created on first use by the composition
  /// root.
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
  /// Asks the player the next track's shared key, then prefetches its format.
  void askSharedKeyOf(NextTrackAnswer::IdAndName next);
  void prefetchFormatOf(const NextTrackAnswer::IdAndName& next,
                        const std::optional<std::string>& sharedKey);
  void seedNextTrackFromSameAlbum(const std::optional<std::string>& album,
                                  const std::optional<std::string>& artist, double sampleRate,
                                  std::uint32_t bitDepth);
  void seedNextTrack(const std::optional<NextTrackAnswer::IdAlbumAndArtist>& next,
                     const std::string& album, const std::optional<std::string>& artist,
                     double sampleRate, std::uint32_t bitDepth);

  [[nodiscard]] int lowerQualityCount(const std::string& key) const;
  /// How many tracks have a count above 0 kept: the others take no room.
  [[nodiscard]] std::size_t lowerQualityCountsKept() const { return lowerQualityCount_.size(); }

 private:
  explicit MediaRemoteController(Dependencies dependencies);

  /// The default device's physical format; empty without a controller or when unreadable.
  [[nodiscard]] std::optional<AudioStreamBasicDescription> deviceFormat() const;
  [[nodiscard]] bool deviceMatches(double sampleRate, std::uint32_t bitDepth) const;
  /// The format a local track's file gives in its header: lossless audio only (a lossy
  /// file has no bit depth to give).
  [[nodiscard]] std::optional<AudioFormatCache::Format> fileFormat(
      const MediaTrackInfo& track) const;
  void scheduleDetection(const MediaTrackInfo& track,
                         std::chrono::system_clock::time_point changeTime);
  /// Makes the switch `draft` asks for at a track's start, pausing a playing player meanwhile,
  /// unless the device `matches` it already; `source` names where its format came from.
  void switchForTrack(SwitchRecord draft, const std::string& source, bool matches);
  /// Whether `track` is the one playing now, whatever its tags say meanwhile.
  [[nodiscard]] bool isCurrent(const MediaTrackInfo& track) const;
  /// Keeps a followed track that started without a switch, for its verdict.
  void recordWithoutSwitch(SwitchRecord draft);
  /// The same for a track nothing was known of, heard at `changeTime`.
  void recordUnknownTrack(const MediaTrackInfo& track,
                          std::chrono::system_clock::time_point changeTime);
  /// Asks the player's stream, off the main executor, until `deadline`; a track it tells
  /// nothing of is kept as one without a switch.
  void awaitStreamFormat(const MediaTrackInfo& track,
                         std::chrono::system_clock::time_point changeTime,
                         std::chrono::system_clock::time_point deadline);
  /// One question to the stream, on the user-initiated queue.
  void askStream(const MediaTrackInfo& track, std::chrono::system_clock::time_point changeTime,
                 std::chrono::system_clock::time_point deadline);
  /// The last format change of the stream since shortly before `changeTime`; none where it
  /// did not change with the track.
  [[nodiscard]] std::optional<PlaybackReading> streamChangeWith(
      const MediaTrackInfo& track, std::chrono::system_clock::time_point changeTime,
      std::chrono::system_clock::time_point now) const;
  void adoptStreamFormat(const MediaTrackInfo& track, const std::string& key,
                         const PlaybackReading& reading);
  /// `track` shared under the MusicBrainz recording its file's tags name, where they name
  /// one (the same key whichever player plays the file). Reads the file: off the main
  /// executor.
  [[nodiscard]] MediaTrackInfo withRecordingOf(MediaTrackInfo track) const;
  void attemptDetection(const MediaTrackInfo& track,
                        std::chrono::system_clock::time_point changeTime, int attempt);
  /// Asks the player `command`; its answer goes to `use` on the utility queue.
  void askPlayer(PlayerCommand command,
                 std::function<void(MediaRemoteController&, const ScriptResult&)> use);
  /// The same for a text answer, where it gave one.
  void askPlayerText(PlayerCommand command,
                     std::function<void(MediaRemoteController&, std::string)> use);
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
  mutable std::mutex controllerMutex_;
  std::weak_ptr<SampleRateController> sampleRateController_;
  std::map<std::string, int> lowerQualityCount_;  // main executor only
  PlayerHold playerHold_;                         // main executor only
  Subscription notificationSubscription_;
};

}  // namespace quorvane
