#include "app/platform_selection.hpp"

#include <filesystem>
#include <iostream>
#include <utility>

#include "app/demo/demo_catalogue.hpp"
#include "app/demo/demo_finished.hpp"
#include "app/demo/demo_playlist.hpp"
#include "app/demo/demo_settings.hpp"
#include "app/demo/simulated_output.hpp"
#include "platform/console/console_interface_toolkit.hpp"
#include "platform/console/paced_run_loop.hpp"
#include "platform/console/stderr_system_log.hpp"
#include "platform/console/stdio_console.hpp"
#include "platform/console/threaded_run_loop.hpp"
#include "platform/linux/config/json_file_defaults_store.hpp"
#include "platform/linux/firestore/firestore_config.hpp"
#include "platform/linux/firestore/firestore_document_database.hpp"
#include "platform/linux/http/curl_http_client.hpp"
#include "platform/linux/journald/journald_system_log.hpp"
#include "platform/linux/qt/desktop_run_loop.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "platform/sim/in_memory_log_store.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"
#include "platform/user_directories.hpp"

namespace quorvane {
namespace {

/// The log channel of this machine: the journal where one runs, else standard error.
std::shared_ptr<SystemLog> makeSystemLog() {
  auto standardError = std::make_shared<StderrSystemLog>();
  if (JournaldSystemLog::isAvailable()) {
    return std::make_shared<JournaldSystemLog>(standardError);
  }
  return standardError;
}

/// `path` with the home directory written as "~".
std::string homeRelative(const std::filesystem::path& path) {
  const std::filesystem::path home = UserDirectories().home();
  const auto relative = path.lexically_relative(home);
  if (home.empty() || relative.empty() || *relative.begin() == "..") {
    return path.string();
  }
  return relative == "." ? "~" : "~/" + relative.string();
}

}  // namespace

std::optional<PlatformChoice> parsePlatformChoice(std::string_view text) {
  if (text == "auto") {
    return PlatformChoice::automatic;
  }
  if (text == "linux") {
    return PlatformChoice::linux;
  }
  if (text == "sim") {
    return PlatformChoice::sim;
  }
  return std::nullopt;
}

std::unique_ptr<RunLoop> makeRunLoop(PlatformChoice choice, double speed, bool desktopInterface) {
  const bool simulated = choice == PlatformChoice::sim;
  if (desktopInterface && DesktopRunLoop::displayAvailable()) {
    return simulated ? DesktopRunLoop::paced(speed) : DesktopRunLoop::threaded();
  }
  if (simulated) {
    return std::make_unique<PacedRunLoop>(speed);
  }
  return std::make_unique<ThreadedRunLoop>();
}

SelectedPlatform selectPlatform(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler) {
  SelectedPlatform selected;
  Platform& platform = selected.platform;
  platform.scheduler = std::move(scheduler);
  platform.systemLog = makeSystemLog();
  platform.console = std::make_shared<StdioConsole>(stdout);
  platform.httpTransport = std::make_shared<CurlHttpClient>();

  // The device and the player decide the rest: a run on simulated ones is a demo. This
  // build has no desktop adapter for either yet, so `auto` falls back on both.
  const std::string simulated =
      choice == PlatformChoice::sim ? "simulated" : "simulated (no desktop adapter yet)";
  platform.audioHardware = makeSimulatedOutput(*platform.scheduler);
  auto logStore = std::make_shared<InMemoryLogStore>();
  platform.logStore = logStore;
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(1);
  options.passes = 2;
  auto music = std::make_shared<SimulatedMusicApp>(*platform.scheduler, logStore, options);
  music->setPlaylist(demoPlaylist());
  platform.musicApp = music;
  platform.musicPlayer =
      std::make_shared<SimulatedMusicPlayer>(*platform.scheduler, demoCatalogue());
  selected.playDemo = [music] { music->play(); };
  selected.demoFinished = [music, scheduler = platform.scheduler] {
    return demoFinished(*music, *scheduler);
  };
  selected.demo = true;

  const std::filesystem::path settingsDirectory = JsonFileDefaultsStore::defaultDirectory();
  std::string database;
  if (selected.demo) {
    // Nothing the demo invents reaches the user's settings, learnt formats or the formats
    // shared with others; it shares with itself, so its next-track lookups have somewhere
    // to go.
    platform.defaults =
        makeDemoSettings(settingsDirectory, platform.systemLog, platform.scheduler->utility());
    platform.documentDatabase =
        std::make_shared<InMemoryDocumentDatabase>(platform.scheduler->main());
    selected.descriptions.emplace_back("settings in memory (demo)");
    database = "shared database in memory (demo)";
  } else {
    auto defaults = std::make_shared<JsonFileDefaultsStore>(settingsDirectory, platform.systemLog,
                                                            platform.scheduler->utility());
    defaults->watchForChanges();  // `quorvane defaults write` beside the running program
    platform.defaults = defaults;
    selected.descriptions.push_back("settings in " + homeRelative(settingsDirectory));
    const FirestoreConfig firestore = FirestoreConfig::fromEnvironment(platform.defaults.get());
    if (firestore.isEnabled()) {
      platform.documentDatabase = std::make_shared<FirestoreDocumentDatabase>(
          firestore, platform.scheduler->main(), platform.httpTransport);
      database = firestore.usesEmulator()
                     ? "shared database on the Firestore emulator at " + *firestore.emulatorHost
                     : "shared database in Firestore project " + firestore.projectId;
    } else {
      database = "no shared database";
    }
  }
  selected.descriptions.push_back(std::string("log to ") +
                                  (JournaldSystemLog::isAvailable() ? "journald" : "stderr"));
  selected.descriptions.push_back(std::move(database));
  selected.descriptions.push_back("audio " + simulated);
  selected.descriptions.push_back("player " + simulated);
  return selected;
}

std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop) {
  if (auto toolkit = loop.interfaceToolkit()) {
    return toolkit;
  }
  return std::make_shared<ConsoleInterfaceToolkit>(std::cerr, [&loop] { loop.quit(); });
}

SubcommandContext makeSubcommandContext(ManualScheduler& scheduler) {
  // A command's diagnostics are for the one who typed it: they go to the terminal.
  auto systemLog = std::make_shared<StderrSystemLog>();
  auto openDefaults = [systemLog](SettingsAccess access) -> std::shared_ptr<DefaultsStore> {
    return std::make_shared<JsonFileDefaultsStore>(
        JsonFileDefaultsStore::defaultDirectory(), systemLog,
        access == SettingsAccess::readOnly ? JsonFileDefaultsStore::Access::readOnly
                                           : JsonFileDefaultsStore::Access::readWrite);
  };
  // No desktop audio adapter yet: a simulated device is no device to report or change.
  return SubcommandContext{std::move(openDefaults), nullptr, scheduler,
                           std::make_shared<StdioConsole>(stderr), std::move(systemLog)};
}

}  // namespace quorvane
