/*
 * Builds the application's object graph at launch and releases its playback part at exit. Launch
 * creates the device manager, then the sample rate controller on top of it, then the optional
 * in-app playback, and last the menu bar, which needs the coordinator from the step before.
 * Without a music player there is neither coordinator nor menu bar, but device monitoring and the
 * MediaRemoteController are still set up. Work that ends later, such as the permission answer or
 * the reading of files, comes back to the main executor and captures what it needs instead of the
 * delegate.
 */
#include "app/app_delegate.hpp"

#include <utility>

#include "app/queue_files.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "core/history/switch_history.hpp"
#include "core/settings/app_settings.hpp"
#include "core/settings/device_settings.hpp"
#include "core/update/update_checker.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {

AppDelegate::AppDelegate(Platform platform)
    : platform_(std::move(platform)), logger_(platform_.systemLog, "AppDelegate") {}

void AppDelegate::applicationDidFinishLaunching() {
  logger_.info("\U0001F680 applicationDidFinishLaunching called");
  // The shared database client is configured with the platform; the service that uses it
  // is built on first use.
  logger_.info("\U0001F525 Firebase initialized");
  requestMusicAutomationPermission();

  audioDeviceManager_ = std::make_shared<AudioDeviceManager>(
      platform_.audioHardware, *platform_.scheduler, platform_.console);
  // The callback holds its own DeviceSettings and asks it at each call, so the bit depth choice is
  // not read once and fixed at launch.
  sampleRateController_ = SampleRateController::create(
      audioDeviceManager_, *platform_.scheduler, platform_.systemLog, {},
      [settings = DeviceSettings(platform_.defaults)] { return settings.bitDepthChanges(); });
  buildInAppPlayback();
  buildMenuBar();

  audioDeviceManager_->startMonitoring();
  logger_.info("Initializing MediaRemoteController...");
  // The shared instance gets the same controller as the in-app playback, so both go through one
  // object.
  MediaRemoteController::shared()->setSampleRateController(sampleRateController_);
  logger_.info("\u2705 MediaRemoteController initialized for format detection");
  running_ = true;
}

void AppDelegate::buildInAppPlayback() {
  if (!platform_.musicPlayer) {
    return;
  }
  Scheduler& scheduler = *platform_.scheduler;
  auto musicPlayerService =
      MusicPlayerService::create(platform_.musicPlayer, scheduler, platform_.console);
  auto transitionEngine = TransitionEngine::create(
      musicPlayerService, sampleRateController_, AppSettings::shared(), AudioFormatCache::shared(),
      scheduler, platform_.console, SwitchHistory::shared());
  // The coordinator must get the same service and controller as the transition engine, or the two
  // would act on different objects.
  playbackCoordinator_ = PlaybackCoordinator::create(
      musicPlayerService, transitionEngine, audioDeviceManager_, sampleRateController_,
      AppSettings::shared(), AudioFormatCache::shared(), scheduler, platform_.console);
}

void AppDelegate::buildMenuBar() {
  // Relies on buildInAppPlayback having run: before it the coordinator is null and the menu bar
  // would be silently left out.
  if (!playbackCoordinator_) {
    return;
  }
  Scheduler& scheduler = *platform_.scheduler;
  auto viewModel = MenuBarViewModel::create(playbackCoordinator_, sampleRateController_,
                                            AppSettings::shared(), scheduler);
  statusBarController_ = StatusBarController::create(
      std::move(viewModel), sampleRateController_,
      {AppSettings::shared(), MediaRemoteController::shared(), platform_.musicApp,
       platform_.interfaceToolkit,
       [] { UpdateChecker::shared()->checkForUpdates(/*showUpToDateAlert=*/true); }, scheduler,
       filePlayback(), SwitchHistory::shared(), platform_.playbackVerdict, platform_.doctor});
  statusBarController_->setupStatusBar();
}

std::function<void(std::vector<std::string>)> AppDelegate::filePlayback() const {
  // The result is then an empty function, which a caller must test for, as calling it throws
  // std::bad_function_call.
  if (!platform_.songFiles) {
    return {};
  }
  // The files' tags are read on the utility queue; the queue then plays from main.
  return [songFiles = platform_.songFiles, console = platform_.console,
          coordinator = std::weak_ptr(playbackCoordinator_),
          &scheduler = *platform_.scheduler](const std::vector<std::string>& paths) {
    scheduler.utility().post([=, &scheduler] {
      auto songs = songsToPlay(paths, *songFiles, [&console](const std::string& problem) {
        console->line("[PlayFiles] skipped " + problem);
      });
      if (songs.empty()) {
        console->line("[PlayFiles] nothing to play");
        return;
      }
      scheduler.main().post([coordinator, songs = std::move(songs), &scheduler] {
        // The weak pointer is locked only now: if the coordinator was released while the tags were
        // read, the songs are dropped and nothing plays.
        if (const auto strong = coordinator.lock()) {
          spawn(scheduler.main(), strong->play(songs, 0));
        }
      });
    });
  };
}

void AppDelegate::applicationWillTerminate() {
  // The menu bar and the in-app playback are let go; the device keeps the format it has:
  // nothing is restored.
  statusBarController_.reset();
  playbackCoordinator_.reset();
  running_ = false;
}

void AppDelegate::requestMusicAutomationPermission() {
  logger_.info("\U0001F510 Requesting Music automation permission...");
  // Answered on the main executor, whenever the player answers: the launch goes on meanwhile.
  Executor& main = platform_.scheduler->main();
  // An implementation may answer inside send, on the caller's thread, as the simulated one does.
  // The callback copies the logger and toolkit but refers to the main executor, which must outlive
  // the answer.
  platform_.musicApp->send(
      PlayerCommand::permissionProbe,
      [&main, logger = logger_, toolkit = platform_.interfaceToolkit](ScriptResult result) {
        main.post([logger, toolkit, result = std::move(result)] {
          tellPermissionProbe(result, logger, toolkit);
        });
      });
}

void AppDelegate::tellPermissionProbe(const ScriptResult& result, const Logger& logger,
                                      const std::shared_ptr<InterfaceToolkit>& toolkit) {
  if (!result.created || !result.error) {
    logger.info("\U0001F510 Music automation permission granted! Track: " +
                result.text.value_or("none"));
    return;
  }
  // Only a refusal opens the alert; another number, such as -600 from a player that is not
  // running, is just logged.
  if (result.error->number == kPermissionRefused) {
    logger.error("\U0001F510 Music automation permission denied");
    presentMusicAccessAlert(*toolkit);
    return;
  }
  logger.info("\U0001F510 AppleScript returned error (may be normal): " +
              std::to_string(result.error->number));
}

void AppDelegate::showMusicAccessAlert() {
  presentMusicAccessAlert(*platform_.interfaceToolkit);
}

void AppDelegate::presentMusicAccessAlert(InterfaceToolkit& toolkit) {
  const Alert alert{"Music App Access Required",
                    "Quorvane needs permission to control the Music app for seamless audio format "
                    "switching.\n\nPlease go to:\nSystem Settings \u2192 Privacy & Security \u2192 "
                    "Automation\n\nThen enable 'Music' for Quorvane.",
                    Alert::Style::warning,
                    {"Open System Settings", "Later"}};
  // 0 is the first button, "Open System Settings", so the order of the labels above matters; any
  // other answer does nothing.
  if (toolkit.runModal(alert) == 0) {
    toolkit.openUrl(kAutomationSettingsUrl);
  }
}

}  // namespace quorvane
