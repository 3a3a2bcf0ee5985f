#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/sample_rate_controller.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "core/history/switch_history.hpp"
#include "core/settings/app_settings.hpp"
#include "core/ui/menu_bar_view_model.hpp"
#include "ports/doctor_report.hpp"
#include "ports/interface_toolkit.hpp"
#include "ports/music_app.hpp"
#include "ports/playback_verdict.hpp"
#include "ports/status_item.hpp"
#include "runtime/repeating_timer.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// The application's item in the desktop's status area: an icon, three buttons that drive
/// the music player, and one line with the output format and the current song, the song
/// scrolling as a marquee. Its menu sets a bit depth or a rate by hand, switches the parts
/// of the display, opens the settings, checks for updates and quits.
///
/// Everything runs on the main executor: the actions come from the toolkit, the bindings
/// receive there and the marquee timer fires there. Only a requested format change leaves
/// it, as a task.
class StatusBarController : public std::enable_shared_from_this<StatusBarController> {
 public:
  /// What the controller talks to besides the view model and the sample-rate controller.
  struct Services {
    std::shared_ptr<AppSettings> settings;
    /// The music-app follower whose current track the item shows.
    std::shared_ptr<MediaRemoteController> follower;
    std::shared_ptr<MusicApp> musicApp;
    std::shared_ptr<InterfaceToolkit> toolkit;
    /// Starts an update check that tells the user its result.
    std::function<void()> checkForUpdates;
    Scheduler& scheduler;
    /// Plays the files, folders and playlists the user picked, in-app; empty where the
    /// in-app player cannot play files (the menu then offers none).
    std::function<void(std::vector<std::string>)> playFiles;
    /// Where each switch is kept; none: not kept.
    std::shared_ptr<SwitchHistory> switchHistory = nullptr;
    /// The verdict on the followed player's playback, shown in the tool tip and the menu;
    /// none where there is none.
    std::shared_ptr<PlaybackVerdictSource> playbackVerdict = nullptr;
    /// What stands between the player and the device, read when the menu asks (shown while
    /// the verdict is not bit-perfect); none: the menu offers no such item.
    std::shared_ptr<DoctorReportSource> doctor = nullptr;
  };

  static constexpr const char* kWhyNotBitPerfect = "Why isn't this bit-perfect?";

  /// The verdict's line under the status view: a mark that reads at a glance, then the
  /// verdict ("✓ bit-perfect", "⚠ resampled 44.1 → 48 kHz").
  static std::string verdictLine(const std::optional<PlaybackVerdict>& verdict);

  /// (tag, title) of a choice button, in menu order.
  using Choice = std::pair<int, std::string>;
  static const std::vector<Choice> kBitDepthChoices;
  static const std::vector<Choice> kSampleRateChoices;

  static constexpr double kScrollSpeed = 0.3;
  static constexpr double kDisplayWidth = 200;
  static constexpr Duration kDebounce = std::chrono::milliseconds(100);
  static constexpr const char* kPartSeparator = " \u00B7 ";

  /// Nothing is shown until `setupStatusBar()`.
  static std::shared_ptr<StatusBarController> create(
      std::shared_ptr<MenuBarViewModel> viewModel,
      std::shared_ptr<SampleRateController> sampleRateController, Services services);
  StatusBarController(const StatusBarController&) = delete;
  StatusBarController& operator=(const StatusBarController&) = delete;
  ~StatusBarController();

  /// Puts the item into the status area; without one, nothing else is built.
  void setupStatusBar();

  // The actions the item's views and menu items send.
  void iconClicked();
  void toggleShowSongInfo();
  void toggleShowAudioFormat();
  void toggleShowPlaybackControls();
  void previousTrack();
  void togglePlayPause();
  void nextTrack();
  void selectBitDepth(int tag);
  void selectSampleRate(int tag);
  void openSettings();
  void openSwitchHistory();
  /// Reads the doctor's report on the task pool and shows it in a window.
  void openDoctorReport();
  void checkForUpdates();
  void chooseFilesToPlay();
  void quitApp();

  // What is shown, for the toolkit's tests and the tray's own presentation.
  [[nodiscard]] const std::shared_ptr<StatusItem>& statusItem() const { return statusItem_; }
  [[nodiscard]] const Services& services() const { return services_; }
  [[nodiscard]] const std::shared_ptr<StatusTextField>& titleField() const { return titleField_; }
  [[nodiscard]] const std::shared_ptr<StatusView>& containerView() const { return containerView_; }
  [[nodiscard]] const std::vector<std::shared_ptr<StatusButton>>& bitDepthButtons() const {
    return bitDepthButtons_;
  }
  [[nodiscard]] const std::vector<std::shared_ptr<StatusButton>>& sampleRateButtons() const {
    return sampleRateButtons_;
  }
  [[nodiscard]] std::shared_ptr<StatusButton> playbackButton(std::size_t index) const;
  [[nodiscard]] const std::shared_ptr<StatusMenuItem>& showSongInfoItem() const {
    return showSongInfoItem_;
  }
  [[nodiscard]] const std::shared_ptr<StatusMenuItem>& showAudioFormatItem() const {
    return showAudioFormatItem_;
  }
  [[nodiscard]] const std::shared_ptr<StatusMenuItem>& showPlaybackControlsItem() const {
    return showPlaybackControlsItem_;
  }
  [[nodiscard]] const std::shared_ptr<SettingsWindow>& settingsWindow() const {
    return settingsWindow_;
  }
  [[nodiscard]] const std::shared_ptr<FloatingWindow>& switchHistoryWindow() const {
    return switchHistoryWindow_;
  }
  /// The menu's "Why isn't this bit-perfect?"; none without a doctor.
  [[nodiscard]] const std::shared_ptr<StatusMenuItem>& whyNotBitPerfectItem() const {
    return whyNotBitPerfectItem_;
  }
  /// The verdict's line in the menu; none without a verdict source.
  [[nodiscard]] const std::shared_ptr<StatusTextField>& verdictField() const {
    return verdictField_;
  }
  [[nodiscard]] int currentBitDepth() const { return currentBitDepth_; }
  [[nodiscard]] int currentSampleRate() const { return currentSampleRate_; }
  [[nodiscard]] int scrollOffset() const { return scrollOffset_; }
  [[nodiscard]] bool isScrolling() const { return scrollTimer_ != nullptr; }
  [[nodiscard]] const std::string& fullSongText() const { return fullSongText_; }
  [[nodiscard]] double lastLayoutWidth() const { return lastLayoutWidth_; }

  /// The marquee's window over the song text, at most `kDisplayWidth` points wide.
  [[nodiscard]] std::string visibleSongText() const;

 private:
  StatusBarController(std::shared_ptr<MenuBarViewModel> viewModel,
                      std::shared_ptr<SampleRateController> sampleRateController,
                      Services services);

  void setupCustomView();
  std::shared_ptr<StatusMenu> buildMenu();
  std::shared_ptr<StatusView> makeChoiceRow(const std::vector<Choice>& choices,
                                            void (StatusBarController::*action)(int),
                                            bool isBitDepth);
  std::shared_ptr<StatusButton> makeSymbolButton(const ViewFrame& frame, const char* symbol,
                                                 const char* description,
                                                 void (StatusBarController::*action)());
  /// An action that reaches this controller only while it lives.
  std::function<void()> weakAction(void (StatusBarController::*action)());
  void setupBindings();
  void updateDisplay();
  [[nodiscard]] std::optional<std::string> formatPart() const;
  [[nodiscard]] std::string songText() const;
  void startScrolling();
  void stopScrolling();
  void advanceScroll();
  void updateLayout();
  void refreshChoiceButtons();
  static void styleChoiceButton(StatusButton& button, bool selected);
  void runMusicCommand(PlayerCommand command);
  void showVerdict(const std::optional<PlaybackVerdict>& verdict);

  std::shared_ptr<StatusItem> statusItem_;
  std::shared_ptr<StatusMenuItem> showSongInfoItem_;
  std::shared_ptr<StatusMenuItem> showAudioFormatItem_;
  std::shared_ptr<StatusMenuItem> showPlaybackControlsItem_;
  std::vector<std::shared_ptr<StatusButton>> bitDepthButtons_;
  std::vector<std::shared_ptr<StatusButton>> sampleRateButtons_;
  std::shared_ptr<SettingsWindow> settingsWindow_;
  std::shared_ptr<FloatingWindow> switchHistoryWindow_;
  std::shared_ptr<StatusMenuItem> whyNotBitPerfectItem_;
  std::shared_ptr<FloatingWindow> doctorReportWindow_;
  bool verdictNotBitPerfect_ = false;
  std::shared_ptr<StatusTextField> verdictField_;
  /// The verdict's line, empty without a verdict source.
  std::string verdictText_;
  const std::shared_ptr<MenuBarViewModel> viewModel_;
  const std::shared_ptr<SampleRateController> sampleRateController_;
  const Services services_;
  Cancellables cancellables_;
  std::shared_ptr<StatusView> containerView_;
  std::shared_ptr<StatusButton> iconButton_;
  std::shared_ptr<StatusButton> prevButton_;
  std::shared_ptr<StatusButton> playPauseButton_;
  std::shared_ptr<StatusButton> nextButton_;
  std::shared_ptr<StatusTextField> titleField_;
  int currentBitDepth_ = 0;
  int currentSampleRate_ = 0;
  std::unique_ptr<RepeatingTimer> scrollTimer_;
  int scrollOffset_ = 0;
  std::string fullSongText_;
  double lastLayoutWidth_ = 0;
  std::optional<bool> lastShowControls_;
};

}  // namespace quorvane
