#include "app/platform_selection.hpp"

#include <iostream>
#include <utility>

#include "app/demo/demo_catalogue.hpp"
#include "app/demo/demo_finished.hpp"
#include "app/demo/demo_playlist.hpp"
#include "app/demo/simulated_output.hpp"
#include "platform/console/console_interface_toolkit.hpp"
#include "platform/console/paced_run_loop.hpp"
#include "platform/console/stderr_system_log.hpp"
#include "platform/console/stdout_console.hpp"
#include "platform/console/threaded_run_loop.hpp"
#include "platform/linux/config/json_file_defaults_store.hpp"
#include "platform/linux/firestore/firestore_config.hpp"
#include "platform/linux/firestore/firestore_document_database.hpp"
#include "platform/linux/http/curl_http_client.hpp"
#include "platform/linux/journald/journald_system_log.hpp"
#include "platform/linux/qt/desktop_run_loop.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "platform/sim/in_memory_log_store.hpp"
#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"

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
  platform.console = std::make_shared<StdoutConsole>();
  platform.httpTransport = std::make_shared<CurlHttpClient>();
  if (choice == PlatformChoice::sim) {
    platform.defaults = std::make_shared<InMemoryDefaultsStore>();
    selected.choices.push_back("defaults=memory");
  } else {
    auto defaults =
        std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultDirectory(),
                                                platform.systemLog, platform.scheduler->utility());
    defaults->watchForChanges();  // `quorvane defaults write` beside the running program
    platform.defaults = defaults;
    selected.choices.push_back("defaults=file");
  }
  selected.choices.push_back("system log=" +
                             std::string(JournaldSystemLog::isAvailable() ? "journald" : "stderr"));
  const FirestoreConfig firestore = FirestoreConfig::fromEnvironment(platform.defaults.get());
  if (firestore.isEnabled()) {
    platform.documentDatabase = std::make_shared<FirestoreDocumentDatabase>(
        firestore, platform.scheduler->main(), platform.httpTransport);
    selected.choices.push_back(firestore.usesEmulator() ? "database=firestore-emulator"
                                                        : "database=firestore");
  } else if (choice == PlatformChoice::sim) {
    // The demo shares with itself, so that its next-track lookups have somewhere to go.
    platform.documentDatabase =
        std::make_shared<InMemoryDocumentDatabase>(platform.scheduler->main());
    selected.choices.push_back("database=memory");
  } else {
    selected.choices.push_back("database=off");
  }

  platform.audioHardware = makeSimulatedOutput(*platform.scheduler);
  selected.choices.push_back("audio=simulated");
  auto logStore = std::make_shared<InMemoryLogStore>();
  platform.logStore = logStore;
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(1);
  options.passes = 2;
  auto music = std::make_shared<SimulatedMusicApp>(*platform.scheduler, logStore, options);
  music->setPlaylist(demoPlaylist());
  platform.musicApp = music;
  platform.musicPlayer =
      std::make_shared<SimulatedMusicPlayer>(*platform.scheduler, demoCatalogue());
  selected.choices.push_back("player=simulated");
  selected.choices.push_back("log store=simulated");
  selected.playDemo = [music] { music->play(); };
  selected.demoFinished = [music, scheduler = platform.scheduler] {
    return demoFinished(*music, *scheduler);
  };
  return selected;
}

std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop) {
  if (auto toolkit = loop.interfaceToolkit()) {
    return toolkit;
  }
  return std::make_shared<ConsoleInterfaceToolkit>(std::cerr, [&loop] { loop.quit(); });
}

SubcommandContext makeSubcommandContext(ManualScheduler& scheduler) {
  auto systemLog = makeSystemLog();
  return SubcommandContext{
      std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultDirectory(), systemLog),
      makeSimulatedOutput(scheduler), scheduler, std::make_shared<RecordingConsole>(),
      std::make_shared<RecordingSystemLog>()};
}

}  // namespace quorvane
