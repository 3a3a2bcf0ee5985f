/*
 * Takes the application delegate through launch, the automation permission probe, the access alert
 * and termination, on simulated hardware with recorded logs and alerts. One platform serves the
 * whole process, so log entries, alerts and the device's format carry over from test to test; the
 * checks work on counts taken beforehand or on the newest entry. Answers are scripted before the
 * call that needs them, and posted work waits until a test runs or advances the scheduler by hand.
 */
#include "app/app_delegate.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "fixtures/fake_music_app.hpp"
#include "fixtures/task_probe.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

/// The process-wide services (the follower, the cache, the shared database service) are
/// built once from the platform installed here, which lives as long as the process.
struct ProcessPlatform {
  // Stays the first member: the hardware and the music app take their executors from it in their
  // own initialisers, and members are built in the order of declaration.
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<SimulatedAudioHardware> hardware =
      std::make_shared<SimulatedAudioHardware>(scheduler->utility());
  std::shared_ptr<testing::FakeMusicApp> music =
      std::make_shared<testing::FakeMusicApp>(scheduler->main());
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  std::shared_ptr<RecordingInterfaceToolkit> toolkit =
      std::make_shared<RecordingInterfaceToolkit>();
  AudioObjectId device = 0;

  ProcessPlatform() {
    // Starts at 44100 Hz and 16 bit and offers just two rates, each a range with equal ends. The
    // termination test relies on 96000 being one of them and on it differing from the start.
    device = hardware->addDevice(SimulatedDevice{
        "DAC", {{44100, 44100}, {96000, 96000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
    hardware->setDefaultOutputDevice(device);
    Platform platform;
    platform.scheduler = scheduler;
    platform.defaults = std::make_shared<InMemoryDefaultsStore>();
    platform.systemLog = systemLog;
    platform.console = std::make_shared<RecordingConsole>();
    platform.musicApp = music;
    platform.logStore = std::make_shared<InMemoryLogStore>();
    platform.audioHardware = hardware;
    platform.interfaceToolkit = toolkit;
    platform.musicPlayer = std::make_shared<SimulatedMusicPlayer>(*scheduler, std::vector<Song>{});
    Platform::install(platform);
  }

  static ProcessPlatform& instance() {
    // Built at the first call and the same object ever after, so each fixture sees what earlier
    // tests left in it.
    static ProcessPlatform platform;
    return platform;
  }
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // Drops what was logged before this fixture was built: if earlier tests left 6 lines,
  // linesBefore is 6 and the copy starts at index 6. The log is read anew at each call.
  std::vector<std::string> launchLines() const {
    auto lines = process.systemLog->messages("AppDelegate");
    return {lines.begin() + static_cast<long>(linesBefore), lines.end()};
  }

  // Comes before the counts, whose initialisers read through it; the delegate comes after them, so
  // a line logged while it is being built would count as this test's.
  ProcessPlatform& process = ProcessPlatform::instance();
  std::size_t linesBefore = process.systemLog->messages("AppDelegate").size();
  std::size_t alertsBefore = process.toolkit->alerts().size();
  AppDelegate delegate{Platform::current()};
};

TEST_F(AppDelegateTest, LaunchesInOrderAndHandsTheFollowerTheController) {
  // Scripted ahead of the launch, because the launch itself sends the probe.
  process.music->answerText(MusicScripts::kPermissionProbe, "Evening");
  delegate.applicationDidFinishLaunching();
  process.scheduler->runUntilIdle();
  // The player's answer is told on the main executor once it came: after the launch.
  EXPECT_EQ(launchLines(), (std::vector<std::string>{
                               "\U0001F680 applicationDidFinishLaunching called",
                               "\U0001F525 Firebase initialized",
                               "\U0001F510 Requesting Music automation permission...",
                               "Initializing MediaRemoteController...",
                               "\u2705 MediaRemoteController initialized for format detection",
                               "\U0001F510 Music automation permission granted! Track: Evening"}));
  // Compares pointers: the process-wide follower has to hold this delegate's controller, not an
  // equal one of its own.
  EXPECT_EQ(MediaRemoteController::shared()->sampleRateController(),
            delegate.sampleRateController());
  // The hardware is shared by the process, so a second registration from any source would make
  // this 2.
  EXPECT_EQ(process.hardware->listenerCount(kAudioObjectSystemObject,
                                            kAudioHardwarePropertyDefaultOutputDevice),
            1u);
  ASSERT_NE(delegate.playbackCoordinator(), nullptr);
  ASSERT_NE(delegate.statusBarController(), nullptr);
  EXPECT_NE(delegate.statusBarController()->statusItem(), nullptr) << "the item is up";
  // Termination lets go of the coordinator and the status bar controller but keeps the sample rate
  // controller.
  delegate.applicationWillTerminate();
  EXPECT_EQ(delegate.playbackCoordinator(), nullptr);
  EXPECT_EQ(delegate.statusBarController(), nullptr);
  EXPECT_NE(delegate.sampleRateController(), nullptr);
}

TEST_F(AppDelegateTest, TheProbesOutcomesAreLoggedAndOnlyARefusalAlerts) {
  // An answer with neither text nor error counts as granted, with "none" for the track. Of the two
  // errors, -600 is logged as information and only -1743 counts as a refusal.
  const struct {
    const char* name;
    ScriptResult answer;
    std::string line;
    LogLevel level;
    bool alerts;
  } cases[] = {
      {"noTrack", ScriptResult{}, "\U0001F510 Music automation permission granted! Track: none",
       LogLevel::info, false},
      {"otherError", ScriptResult{true, std::nullopt, ScriptResult::Error{-600, "not running"}},
       "\U0001F510 AppleScript returned error (may be normal): -600", LogLevel::info, false},
      {"refused", ScriptResult{true, std::nullopt, ScriptResult::Error{-1743, "not allowed"}},
       "\U0001F510 Music automation permission denied", LogLevel::error, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process.music->answer(MusicScripts::kPermissionProbe, c.answer);
    // Taken afresh for each case, since the cases before it leave their own entries and alerts
    // behind.
    const std::size_t alerts = process.toolkit->alerts().size();
    const auto entries = process.systemLog->entries().size();
    AppDelegate launched(Platform::current());
    launched.requestMusicAutomationPermission();
    // With 10 entries before, the call itself adds index 10; the outcome follows at index 11 once
    // the scheduler runs.
    EXPECT_EQ(process.systemLog->entries().size(), entries + 1) << "told on the main executor";
    EXPECT_EQ(process.toolkit->alerts().size(), alerts) << "no alert before launch has ended";
    process.scheduler->runUntilIdle();
    const auto logged = process.systemLog->entries();
    // Must stop the test here, or the index below could run past the end.
    ASSERT_GT(logged.size(), entries + 1);
    EXPECT_EQ(logged[entries + 1].message, c.line);
    EXPECT_EQ(logged[entries + 1].level, c.level);
    EXPECT_EQ(process.toolkit->alerts().size(), alerts + (c.alerts ? 1 : 0));
  }
}

TEST_F(AppDelegateTest, TheAccessAlertOpensTheSettingsOnlyWhenAskedTo) {
  // The number is an index into the alert's buttons, so their order, checked below, decides what 0
  // and 1 mean.
  process.toolkit->answerWith(1);  // "Later"
  const auto opened = process.toolkit->openedUrls().size();
  delegate.showMusicAccessAlert();
  // Checked without running the scheduler: the choice is acted on before the call returns.
  EXPECT_EQ(process.toolkit->openedUrls().size(), opened);
  const Alert alert = process.toolkit->alerts().back();
  EXPECT_EQ(alert.messageText, "Music App Access Required");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Open System Settings", "Later"}));
  EXPECT_EQ(alert.style, Alert::Style::warning);

  process.toolkit->answerWith(0);
  delegate.showMusicAccessAlert();
  EXPECT_EQ(process.toolkit->openedUrls().back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
}

TEST_F(AppDelegateTest, TerminationLeavesTheDeviceInItsFormat) {
  process.music->answer(MusicScripts::kPermissionProbe, ScriptResult{});
  delegate.applicationDidFinishLaunching();
  auto outcome = testing::startTask(process.scheduler->main(),
                                    delegate.sampleRateController()->setAudioFormat(96000, 24));
  // Virtual time for the switch to complete. Without the check that follows, termination might be
  // tested on a switch still under way.
  process.scheduler->advance(std::chrono::seconds(3));
  ASSERT_TRUE(outcome->finished);
  delegate.applicationWillTerminate();
  // Leaves room for a delayed restore, which would show as 44100 Hz or 16 bit below.
  process.scheduler->advance(std::chrono::seconds(5));
  EXPECT_EQ(process.hardware->nominalRate(process.device), 96000);
  EXPECT_EQ(process.hardware->physicalFormat(process.hardware->outputStreams(process.device)[0])
                .mBitsPerChannel,
            24u);
}

}  // namespace
}  // namespace quorvane
