#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "core/playback/playback_coordinator.hpp"
#include "core/ui/menu_bar_view_model.hpp"
#include "core/ui/status_bar_controller.hpp"
#include "ports/logger.hpp"

namespace quorvane {

/// The composition root: on launch it asks for the right to control the music player,
/// builds every long-lived service once in a fixed order, hands each its collaborators
/// and starts following the output device; on termination it lets go of the menu bar and
/// the in-app playback, and leaves the device in the format it has.
class AppDelegate {
 public:
  /// The link to the desktop's privacy settings for controlling other applications.
  static constexpr const char* kAutomationSettingsUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
  /// The error number of a refused permission to control the player.
  static constexpr std::int64_t kPermissionRefused = -1743;

  explicit AppDelegate(Platform platform);

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  void requestMusicAutomationPermission();
  void showMusicAccessAlert();

  [[nodiscard]] const std::shared_ptr<SampleRateController>& sampleRateController() const {
    return sampleRateController_;
  }
  [[nodiscard]] const std::shared_ptr<PlaybackCoordinator>& playbackCoordinator() const {
    return playbackCoordinator_;
  }
  /// Empty without in-app playback (its state is part of what the menu bar shows) and
  /// after termination.
  [[nodiscard]] const std::shared_ptr<StatusBarController>& statusBarController() const {
    return statusBarController_;
  }
  [[nodiscard]] bool isRunning() const { return running_; }

 private:
  static void presentMusicAccessAlert(InterfaceToolkit& toolkit);
  /// Logs what the permission probe gave, with the alert where control was refused.
  static void tellPermissionProbe(const ScriptResult& result, const Logger& logger,
                                  const std::shared_ptr<InterfaceToolkit>& toolkit);
  void buildInAppPlayback();
  void buildMenuBar();

  /// What the menu's "Play Files..." does: the files' songs, played in-app; none where the
  /// platform plays no files.
  [[nodiscard]] std::function<void(std::vector<std::string>)> filePlayback() const;

  Platform platform_;
  Logger logger_;
  bool running_ = false;

  // Held for the life of the application (the menu bar and the coordinator until
  // termination).
  std::shared_ptr<StatusBarController> statusBarController_;
  std::shared_ptr<PlaybackCoordinator> playbackCoordinator_;
  std::shared_ptr<SampleRateController> sampleRateController_;
  std::shared_ptr<AudioDeviceManager> audioDeviceManager_;
};

}  // namespace quorvane
