/*
 * Fills a run's platform with simulated parts in two steps. addDemoDesktop installs the output
 * device, log store, music application and in-app player, with the functions that start the demo
 * and tell when it is over; addDemoState installs the settings, shared database and switch
 * history. Both use the scheduler already in the platform, and addDemoState its system log too, so
 * these must be set beforehand.
 */
#include "app/demo/demo_platform.hpp"

#include <memory>
#include <utility>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/in_memory_switch_log.hpp"
#include "adapters/sim/simulated_music_app.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "app/demo/demo_catalogue.hpp"
#include "app/demo/demo_finished.hpp"
#include "app/demo/demo_playlist.hpp"
#include "app/demo/demo_settings.hpp"
#include "app/demo/simulated_output.hpp"

namespace quorvane {

std::pair<std::string, std::string> addDemoDesktop(SelectedPlatform& selected,
                                                   PlatformChoice choice) {
  // The device and the player simulated: a demo.
  Platform& platform = selected.platform;
  // Any choice other than sim gets the longer text, as in "audio simulated (no PipeWire answers)".
  const std::string simulated =
      choice == PlatformChoice::sim ? "simulated" : "simulated (no PipeWire answers)";
  platform.audioHardware = makeSimulatedOutput(*platform.scheduler);
  // The platform and the simulated application get the same log store, so both work on the same
  // entries.
  auto logStore = std::make_shared<InMemoryLogStore>();
  platform.logStore = logStore;
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(1);
  options.passes = 2;
  auto music = std::make_shared<SimulatedMusicApp>(*platform.scheduler, logStore, options);
  music->setPlaylist(demoPlaylist());
  platform.musicApp = music;
  platform.musicPlayer =
      std::make_shared<SimulatedMusicPlayer>(*platform.scheduler, demoCatalogue());
  // This function and demoFinished share ownership of the application, so it lives as long as
  // either is kept, even if platform.musicApp is replaced.
  selected.playDemo = [music] { music->play(); };
  selected.demoFinished = [music, scheduler = platform.scheduler] {
    return demoFinished(*music, *scheduler);
  };
  selected.demo = true;
  return {"audio " + simulated, "player " + simulated};
}

std::string addDemoState(SelectedPlatform& selected) {
  // Nothing the demo invents reaches the user's settings, learnt formats or the formats
  // shared with others; it shares with itself, so its next-track lookups have somewhere to
  // go.
  Platform& platform = selected.platform;
  platform.defaults = makeDemoSettings(JsonFileDefaultsStore::defaultDirectory(),
                                       platform.systemLog, platform.scheduler->utility());
  platform.documentDatabase = std::make_shared<InMemoryDocumentDatabase>(*platform.scheduler);
  platform.switchLog = std::make_shared<InMemorySwitchLog>();
  selected.descriptions.emplace_back("settings in memory (demo)");
  return "shared database in memory (demo)";
}

}  // namespace quorvane
