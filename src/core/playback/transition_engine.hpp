#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/audio/sample_rate_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/history/switch_history.hpp"
#include "core/playback/music_player_service.hpp"
#include "core/playback/transition_log_entry.hpp"
#include "core/playback/transition_phase.hpp"
#include "core/playback/transition_progress.hpp"
#include "core/settings/app_settings.hpp"
#include "ports/console.hpp"
#include "ports/music_player.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// Carries out one track change of in-app playback. With the consistent gap off it stops
/// the player, loads the song and plays, leaving the output format alone. With it on it
/// runs a cancellable transition task: stop, load the song (two attempts), switch the
/// output device to the target format, wait the silent gap, play, publishing its phase and
/// progress on the way.
///
/// Its state lives on the main executor: a transition begins and ends there, its player and
/// device steps run on the task pool, and its phase, progress and log entry hop back to
/// main; `cancelCurrentTransition()` is called on main. So no lock is held while the
/// properties' subscribers run, and a transition cannot interleave with a cancellation.
class TransitionEngine : public std::enable_shared_from_this<TransitionEngine> {
 public:
  /// Attempts at preparing the queue.
  static constexpr int kMaxRetryCount = 2;
  static constexpr std::size_t kMaxLogEntries = 100;
  static constexpr Duration kStopSettle = std::chrono::milliseconds(100);
  static constexpr Duration kPrepareRetryDelay = std::chrono::milliseconds(200);
  /// The gap as read from the settings is bounded to 0 … kMaxGapMs: a negative gap means no
  /// wait, and a huge one can neither overflow the estimates (int milliseconds) nor the
  /// wait (nanoseconds). A minute is far beyond any gap a listener would choose.
  static constexpr std::int64_t kMaxGapMs = 60000;
  /// Where a target format came from, as the console's target line names it.
  static constexpr std::string_view kVariantsSource = "audioVariants";
  static constexpr std::string_view kFileHeaderSource = "the file's header";

  static std::shared_ptr<TransitionEngine> create(
      std::shared_ptr<MusicPlayerService> musicPlayerService,
      std::shared_ptr<SampleRateController> sampleRateController,
      std::shared_ptr<AppSettings> settings, std::shared_ptr<AudioFormatCache> formatCache,
      Scheduler& scheduler, std::shared_ptr<Console> console,
      std::shared_ptr<SwitchHistory> switchHistory = nullptr);
  TransitionEngine(const TransitionEngine&) = delete;
  TransitionEngine& operator=(const TransitionEngine&) = delete;
  ~TransitionEngine();

  /// Changes to `song` at `sampleRate` hertz and, when given, `bitDepth`. Throws what a
  /// step throws; a gap-mode transition cancelled by a newer one or by
  /// `cancelCurrentTransition()` throws `TransitionError::cancelled()`.
  /// `formatSource` names where the format came from in the console's target line.
  Task<void> transition(Song song, double sampleRate, std::optional<std::uint32_t> bitDepth,
                        std::string formatSource = std::string(kVariantsSource));
  /// Asks the running gap-mode transition to cancel, without waiting for it, and resets
  /// `isTransitioning` and `currentPhase`. On the main executor.
  void cancelCurrentTransition();

  /// True while a gap-mode transition runs.
  [[nodiscard]] const ObservableProperty<bool>& isTransitioning() const { return isTransitioning_; }
  [[nodiscard]] const ObservableProperty<TransitionPhase>& currentPhase() const {
    return currentPhase_;
  }
  [[nodiscard]] const ObservableProperty<TransitionProgress>& progress() const { return progress_; }
  /// A gap-mode transition finished.
  [[nodiscard]] const EventStream<std::monostate>& transitionCompletePublisher() const {
    return transitionCompletePublisher_;
  }
  /// A gap-mode transition failed, other than by cancellation.
  [[nodiscard]] const EventStream<std::exception_ptr>& transitionErrorPublisher() const {
    return transitionErrorPublisher_;
  }

  /// Finished transitions, oldest first, at most kMaxLogEntries; readable from any thread.
  [[nodiscard]] std::vector<TransitionLogEntry> transitionLog() const;
  [[nodiscard]] int maxRetryCount() const { return maxRetryCount_; }
  /// Held for the record; the engine does not consult it.
  [[nodiscard]] const std::shared_ptr<AudioFormatCache>& formatCache() const {
    return formatCache_;
  }
  /// The gap in milliseconds as the engine uses it: the setting bounded to 0 … kMaxGapMs.
  [[nodiscard]] std::int64_t boundedGapMs() const;

 private:
  using Generation = std::uint64_t;

  TransitionEngine(std::shared_ptr<MusicPlayerService> musicPlayerService,
                   std::shared_ptr<SampleRateController> sampleRateController,
                   std::shared_ptr<AppSettings> settings,
                   std::shared_ptr<AudioFormatCache> formatCache, Scheduler& scheduler,
                   std::shared_ptr<Console> console, std::shared_ptr<SwitchHistory> switchHistory);

  Task<void> runTransitionSequence(Generation generation, Song song, std::string formatSource,
                                   double sampleRate, std::optional<std::uint32_t> bitDepth);
  Task<void> prepareQueue(Song song);
  /// The gap after the switch, then the song's start.
  Task<void> playAfterGap(Generation generation, double sampleRate);
  void recordSwitch(SwitchRecord record);

  /// Hops to the main executor, sets phase and progress there unless a newer transition
  /// has taken over, and hops back to the pool.
  Task<void> publishPhase(Generation generation, TransitionPhase phase, double fraction,
                          std::int64_t estimatedRemainingMs);
  /// Resets `isTransitioning` and `currentPhase` when `generation` is still the current one.
  void finishIfCurrent(Generation generation);
  /// On main: marks the transition completed and logs it, or throws `CancellationError`
  /// when a newer one took over.
  Task<void> completeIfCurrent(Generation generation, double sampleRate);
  void logStreamFormat(double sampleRate, std::optional<std::uint32_t> bitDepth,
                       const std::string& formatSource);
  [[nodiscard]] MusicPlayer& player() const { return musicPlayerService_->player(); }

  ObservableProperty<bool> isTransitioning_{false};
  ObservableProperty<TransitionPhase> currentPhase_{TransitionPhase::idle};
  ObservableProperty<TransitionProgress> progress_{TransitionProgress{}};
  EventStream<std::monostate> transitionCompletePublisher_;
  EventStream<std::exception_ptr> transitionErrorPublisher_;
  std::shared_ptr<MusicPlayerService> musicPlayerService_;
  std::shared_ptr<SampleRateController> sampleRateController_;
  std::shared_ptr<AppSettings> settings_;
  const int maxRetryCount_ = kMaxRetryCount;
  std::shared_ptr<AudioFormatCache> formatCache_;
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
  std::shared_ptr<SwitchHistory> switchHistory_;

  // On the main executor.
  std::optional<TaskHandle> currentTransitionTask_;
  /// Names the current gap-mode transition. Bumped by every cancellation and every new
  /// transition, so that a transition that was cancelled (or superseded) never resets or
  /// publishes over the state of the one that replaced it.
  Generation generation_ = 0;

  // Only for readers on other threads; never held while anything is called.
  mutable std::mutex logMutex_;
  std::vector<TransitionLogEntry> transitionLog_;
};

}  // namespace quorvane
