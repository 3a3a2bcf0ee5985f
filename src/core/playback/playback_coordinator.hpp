#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/playback/music_player_service.hpp"
#include "core/playback/playback_error.hpp"
#include "core/playback/playback_state.hpp"
#include "core/playback/transition_engine.hpp"
#include "core/settings/app_settings.hpp"
#include "ports/console.hpp"
#include "ports/music_player.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// Plays a queue of songs inside the program, one transition per track: picks each track's
/// output format (the format cache first, else the song's audio-variant hint), hands song
/// and format to the transition engine, advances when a track ends, follows songs the
/// player moved to by itself, pauses around an output-device change, and turns failures
/// into a `PlaybackError` with one recovery attempt.
///
/// Thread confinement: every field of the coordinator is read and written on the main
/// executor only. Handlers and operations are started as tasks on the pool, as the rest
/// of the runtime does, but their first step is `co_await resumeOn(main)`; what they await
/// (the engine, the player) does its own work elsewhere and resumes them on main. So no
/// field needs a lock, the observable properties are assigned on the thread their
/// interface observers live on, and the handlers' check-then-act sequences (a flag tested
/// then set, the index read then advanced) cannot interleave between their suspension
/// points. `pause()` and `stop()` run at once when called on main and are posted there
/// otherwise.
///
/// Every assignment of `state` is followed at once by the same value on
/// `stateChangePublisher`.
class PlaybackCoordinator : public std::enable_shared_from_this<PlaybackCoordinator> {
 public:
  /// A target output format.
  struct TargetFormat {
    double sampleRate = 0;
    std::uint32_t bitDepth = 0;
    /// Where the format came from, as the transition's console line names it.
    std::string source = std::string(TransitionEngine::kVariantsSource);
    bool operator==(const TargetFormat&) const = default;
  };

  static constexpr Duration kRecoveryDelay = std::chrono::milliseconds(500);
  static constexpr Duration kAdvanceDelay = std::chrono::milliseconds(200);
  static constexpr Duration kDeviceChangePause = std::chrono::milliseconds(500);

  /// Call on the main executor. Sets up the eight bindings, then checks the authorisation.
  static std::shared_ptr<PlaybackCoordinator> create(
      std::shared_ptr<MusicPlayerService> musicPlayerService,
      std::shared_ptr<TransitionEngine> transitionEngine,
      std::shared_ptr<AudioDeviceManager> audioDeviceManager,
      std::shared_ptr<SampleRateController> sampleRateController,
      std::shared_ptr<AppSettings> settings, std::shared_ptr<AudioFormatCache> formatCache,
      Scheduler& scheduler, std::shared_ptr<Console> console);
  PlaybackCoordinator(const PlaybackCoordinator&) = delete;
  PlaybackCoordinator& operator=(const PlaybackCoordinator&) = delete;
  ~PlaybackCoordinator();

  // Observed by the interface; assigned on the main executor.
  [[nodiscard]] const ObservableProperty<PlaybackState>& state() const { return state_; }
  [[nodiscard]] const ObservableProperty<std::optional<Song>>& currentSong() const {
    return currentSong_;
  }
  [[nodiscard]] const ObservableProperty<double>& playbackTime() const { return playbackTime_; }
  [[nodiscard]] const ObservableProperty<double>& duration() const { return duration_; }
  [[nodiscard]] const ObservableProperty<bool>& isAuthorized() const { return isAuthorized_; }
  [[nodiscard]] const EventStream<PlaybackState>& stateChangePublisher() const {
    return stateChangePublisher_;
  }
  [[nodiscard]] const EventStream<PlaybackError>& errorPublisher() const { return errorPublisher_; }

  /// Loads `songs` as the queue and plays the one at `startIndex` (nothing else loads the
  /// queue; an index past the end stops, as a track start that finds no track does).
  Task<void> play(std::vector<Song> songs, std::size_t startIndex);
  /// Plays the track at the current index; stops when there is none.
  Task<void> playCurrentTrack();
  void pause();
  Task<void> resume();
  /// Cancels a running transition, stops the player, empties the queue; ends idle.
  void stop();

  Task<void> handleTrackEnded();
  Task<void> handleTrackChanged(std::optional<Song> song);
  Task<void> handleOutputDeviceChange();
  /// Maps `error` onto a `PlaybackError`, publishes it and starts one recovery; a
  /// cancelled transition does nothing at all. Call on the main executor (the coordinator's
  /// own tasks do).
  void handlePlaybackError(const std::exception_ptr& error);
  Task<void> attemptRecovery();
  Task<TargetFormat> determineFormat(Song song);
  void checkAuthorization();

  /// Read on the main executor.
  [[nodiscard]] const std::vector<Song>& currentQueue() const { return currentQueue_; }
  [[nodiscard]] std::size_t currentQueueIndex() const { return currentQueueIndex_; }
  [[nodiscard]] bool isRecovering() const { return isRecovering_; }
  [[nodiscard]] bool isAdvancingToNext() const { return isAdvancingToNext_; }

 private:
  PlaybackCoordinator(std::shared_ptr<MusicPlayerService> musicPlayerService,
                      std::shared_ptr<TransitionEngine> transitionEngine,
                      std::shared_ptr<AudioDeviceManager> audioDeviceManager,
                      std::shared_ptr<SampleRateController> sampleRateController,
                      std::shared_ptr<AppSettings> settings,
                      std::shared_ptr<AudioFormatCache> formatCache, Scheduler& scheduler,
                      std::shared_ptr<Console> console);

  void setupBindings();
  void setState(const PlaybackState& state);
  /// Starts `handler(coordinator)` as a pool task holding the coordinator weakly.
  template <typename Handler>
  void startWeakly(Handler handler);
  void log(const std::string& text) const;
  [[nodiscard]] MusicPlayer& player() const { return musicPlayerService_->player(); }

  ObservableProperty<PlaybackState> state_{PlaybackState::idle()};
  ObservableProperty<std::optional<Song>> currentSong_{std::nullopt};
  ObservableProperty<double> playbackTime_{0};
  ObservableProperty<double> duration_{0};
  ObservableProperty<bool> isAuthorized_{false};
  std::shared_ptr<MusicPlayerService> musicPlayerService_;
  std::shared_ptr<TransitionEngine> transitionEngine_;
  std::shared_ptr<AudioDeviceManager> audioDeviceManager_;
  /// Held, not used by any operation.
  std::shared_ptr<SampleRateController> sampleRateController_;
  /// Held, not used by any operation.
  std::shared_ptr<AppSettings> settings_;
  EventStream<PlaybackState> stateChangePublisher_;
  EventStream<PlaybackError> errorPublisher_;
  Cancellables cancellables_;
  std::vector<Song> currentQueue_;
  std::size_t currentQueueIndex_ = 0;
  bool isRecovering_ = false;
  bool isAdvancingToNext_ = false;
  std::shared_ptr<AudioFormatCache> formatCache_;
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
  /// Bumped by every `stop()`: a track start that was waiting on its transition when the
  /// playback stopped leaves the state alone when it resumes.
  std::uint64_t stopCount_ = 0;
};

}  // namespace quorvane
