/*
 * Mirrors the playback coordinator and the sample-rate controller into observable properties for
 * the menu bar. create builds the object and then binds each source, with delivery on the main
 * executor. Playback states pass through updateState, which turns them into flags and a phase; the
 * other values are copied as they come. State, confirmed rate and the changing flag also rebuild
 * the display text, which is drawn from the play and pause flags and the confirmed rate.
 */
#include "core/ui/menu_bar_view_model.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "runtime/weak.hpp"

namespace quorvane {

std::shared_ptr<MenuBarViewModel> MenuBarViewModel::create(
    std::shared_ptr<PlaybackCoordinator> playbackCoordinator,
    std::shared_ptr<SampleRateController> sampleRateController,
    std::shared_ptr<AppSettings> settings, Scheduler& scheduler) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<MenuBarViewModel> viewModel(new MenuBarViewModel(std::move(playbackCoordinator),
                                                                   std::move(sampleRateController),
                                                                   std::move(settings), scheduler));
  // Must wait until a shared_ptr owns the object: bind calls weak_from_this, which is empty during
  // construction.
  viewModel->setupBindings();
  return viewModel;
}

MenuBarViewModel::MenuBarViewModel(std::shared_ptr<PlaybackCoordinator> playbackCoordinator,
                                   std::shared_ptr<SampleRateController> sampleRateController,
                                   std::shared_ptr<AppSettings> settings, Scheduler& scheduler)
    : playbackCoordinator_(std::move(playbackCoordinator)),
      sampleRateController_(std::move(sampleRateController)),
      settings_(std::move(settings)),
      scheduler_(scheduler) {}

std::string MenuBarViewModel::formatSampleRate(double confirmedRate) {
  // Written as a negation so that NaN, like zero and negative rates, gives the dash.
  if (!(confirmedRate > 0)) {
    return kNoFormat;
  }
  const double kilohertz = confirmedRate / 1000;
  if (kilohertz < 1) {
    // The fraction is cut off, not rounded: 999.9 gives "999 Hz".
    return std::to_string(static_cast<long long>(confirmedRate)) + " Hz";
  }
  // 44100 becomes 44.1 and keeps one decimal; 48000 becomes 48 and prints without any. The decimal
  // is rounded, so 11025 shows as "11.0 kHz".
  if (kilohertz - std::trunc(kilohertz) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f kHz", kilohertz);
    return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.0f kHz", kilohertz);
  return text;
}

std::string MenuBarViewModel::formattedSampleRate() const {
  return formatSampleRate(confirmedSampleRate_.value());
}

template <typename T, typename Action>
void MenuBarViewModel::bind(const Publisher<T>& source, Action action) {
  // The action gets a weak reference because the subscription is kept in this object's own
  // cancellables_; a strong one would form a cycle and keep the view model alive.
  source.receiveOn(scheduler_.main())
      .sink(weakly(weak_from_this(), std::move(action)))
      .storeIn(cancellables_);
}

void MenuBarViewModel::setupBindings() {
  bind(playbackCoordinator_->state().publisher(),
       [](MenuBarViewModel& self, const PlaybackState& state) { self.updateState(state); });
  bind(
      playbackCoordinator_->currentSong().publisher(),
      [](MenuBarViewModel& self, const std::optional<Song>& song) { self.currentSong_.set(song); });
  bind(playbackCoordinator_->playbackTime().publisher(),
       [](MenuBarViewModel& self, const double& time) { self.playbackTime_.set(time); });
  bind(playbackCoordinator_->duration().publisher(),
       [](MenuBarViewModel& self, const double& duration) { self.duration_.set(duration); });
  bind(sampleRateController_->confirmedSampleRate().publisher(),
       [](MenuBarViewModel& self, const double& rate) {
         // Stored first, because updateDisplayText reads the rate back from this property.
         self.confirmedSampleRate_.set(rate);
         self.updateDisplayText();
       });
  bind(sampleRateController_->currentSampleRate().publisher(),
       [](MenuBarViewModel& self, const double& rate) { self.currentSampleRate_.set(rate); });
  bind(
      sampleRateController_->currentBitDepth().publisher(),
      [](MenuBarViewModel& self, const std::uint32_t& depth) { self.currentBitDepth_.set(depth); });
  bind(sampleRateController_->isChangingSampleRate().publisher(),
       [](MenuBarViewModel& self, const bool& changing) {
         // updateState writes this flag too, so it shows whichever source was delivered last. The
         // text does not depend on it.
         self.isTransitioning_.set(changing);
         self.updateDisplayText();
       });
}

// Each case sets only what its state determines, and the remaining properties keep their values
// from the state before.
void MenuBarViewModel::updateState(const PlaybackState& state) {
  using Case = PlaybackState::Case;
  switch (state.stateCase()) {
    case Case::preparingTrack:
      isPlaying_.set(false);
      isPaused_.set(false);
      isTransitioning_.set(true);
      transitionPhase_.set(TransitionPhase::preparing);
      break;
    case Case::settingSampleRate:
      // The play and pause flags stay as they were: false when coming from preparingTrack, so the
      // text remains a dash during the switch.
      isTransitioning_.set(true);
      transitionPhase_.set(TransitionPhase::settingSampleRate);
      break;
    case Case::waitingDelay:
      isTransitioning_.set(true);
      transitionPhase_.set(TransitionPhase::waitingDelay);
      break;
    case Case::playing:
      isPlaying_.set(true);
      isPaused_.set(false);
      isTransitioning_.set(false);
      transitionPhase_.set(TransitionPhase::completed);
      break;
    case Case::paused:
      // The phase is left alone: pausing after playing keeps it at completed.
      isPlaying_.set(false);
      isPaused_.set(true);
      isTransitioning_.set(false);
      break;
    case Case::error:
      // The phase keeps the step last reached before the error.
      isPlaying_.set(false);
      isPaused_.set(false);
      isTransitioning_.set(false);
      break;
    case Case::idle:
      isPlaying_.set(false);
      isPaused_.set(false);
      isTransitioning_.set(false);
      transitionPhase_.set(TransitionPhase::idle);
      break;
    case Case::recovering:
      // Flags and phase stay, so recovering from playing still counts as playing and shows the
      // rate.
      isTransitioning_.set(true);
      break;
  }
  // Comes after the switch because the text is chosen from the flags just set.
  updateDisplayText();
}

void MenuBarViewModel::updateDisplayText() {
  // Assigned every time, also unchanged: each call is a redraw signal.
  displayText_.set(isPlaying_.value() || isPaused_.value() ? formattedSampleRate() : kNoFormat);
}

}  // namespace quorvane
