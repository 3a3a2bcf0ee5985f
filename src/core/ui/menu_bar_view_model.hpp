#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/sample_rate_controller.hpp"
#include "core/playback/playback_coordinator.hpp"
#include "core/playback/playback_state.hpp"
#include "core/playback/transition_phase.hpp"
#include "core/settings/app_settings.hpp"
#include "ports/music_player.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// What the menu bar shows, gathered on the main executor: the in-app playback state as
/// flags and a phase, the output format of the sample-rate controller, and one short
/// format text. Every binding delivers on the main executor, so the view model needs no
/// lock; it performs no actions of its own.
class MenuBarViewModel : public std::enable_shared_from_this<MenuBarViewModel> {
 public:
  /// The em dash shown when there is no format to show.
  static constexpr const char* kNoFormat = "\u2014";

  static std::shared_ptr<MenuBarViewModel> create(
      std::shared_ptr<PlaybackCoordinator> playbackCoordinator,
      std::shared_ptr<SampleRateController> sampleRateController,
      std::shared_ptr<AppSettings> settings, Scheduler& scheduler);
  MenuBarViewModel(const MenuBarViewModel&) = delete;
  MenuBarViewModel& operator=(const MenuBarViewModel&) = delete;

  /// A confirmed rate as the menu bar writes it: 44.1 kHz, 48 kHz, 500 Hz, or the em dash.
  static std::string formatSampleRate(double confirmedRate);
  [[nodiscard]] std::string formattedSampleRate() const;

  [[nodiscard]] const ObservableProperty<std::string>& displayText() const { return displayText_; }
  [[nodiscard]] const ObservableProperty<bool>& isPlaying() const { return isPlaying_; }
  [[nodiscard]] const ObservableProperty<bool>& isPaused() const { return isPaused_; }
  [[nodiscard]] const ObservableProperty<bool>& isTransitioning() const { return isTransitioning_; }
  [[nodiscard]] const ObservableProperty<double>& currentSampleRate() const {
    return currentSampleRate_;
  }
  [[nodiscard]] const ObservableProperty<double>& confirmedSampleRate() const {
    return confirmedSampleRate_;
  }
  [[nodiscard]] const ObservableProperty<std::uint32_t>& currentBitDepth() const {
    return currentBitDepth_;
  }
  [[nodiscard]] const ObservableProperty<std::string>& deviceName() const { return deviceName_; }
  [[nodiscard]] const ObservableProperty<std::optional<Song>>& currentSong() const {
    return currentSong_;
  }
  [[nodiscard]] const ObservableProperty<double>& playbackTime() const { return playbackTime_; }
  [[nodiscard]] const ObservableProperty<double>& duration() const { return duration_; }
  [[nodiscard]] const ObservableProperty<TransitionPhase>& transitionPhase() const {
    return transitionPhase_;
  }
  [[nodiscard]] const std::shared_ptr<AppSettings>& settings() const { return settings_; }

 private:
  MenuBarViewModel(std::shared_ptr<PlaybackCoordinator> playbackCoordinator,
                   std::shared_ptr<SampleRateController> sampleRateController,
                   std::shared_ptr<AppSettings> settings, Scheduler& scheduler);

  void setupBindings();
  void updateState(const PlaybackState& state);
  void updateDisplayText();
  /// Delivers `source` on the main executor into `action(self, value)` while this lives.
  template <typename T, typename Action>
  void bind(const Publisher<T>& source, Action action);

  ObservableProperty<std::string> displayText_{kNoFormat};
  ObservableProperty<bool> isPlaying_{false};
  ObservableProperty<bool> isPaused_{false};
  ObservableProperty<bool> isTransitioning_{false};
  ObservableProperty<double> currentSampleRate_{0};
  ObservableProperty<double> confirmedSampleRate_{0};
  ObservableProperty<std::uint32_t> currentBitDepth_{0};
  ObservableProperty<std::string> deviceName_{"Unknown"};
  ObservableProperty<std::optional<Song>> currentSong_;
  ObservableProperty<double> playbackTime_{0};
  ObservableProperty<double> duration_{0};
  ObservableProperty<TransitionPhase> transitionPhase_{TransitionPhase::idle};
  std::shared_ptr<PlaybackCoordinator> playbackCoordinator_;
  std::shared_ptr<SampleRateController> sampleRateController_;
  std::shared_ptr<AppSettings> settings_;
  Scheduler& scheduler_;
  Cancellables cancellables_;
};

}  // namespace quorvane
