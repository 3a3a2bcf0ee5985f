// Wake-ups and CPU of the running status item while nothing happens: once with the song
// info off (nothing should tick), once with a song scrolling as a marquee (one redraw every
// 0.3 s). Runs the real Qt interface (offscreen unless QT_QPA_PLATFORM says otherwise) on
// the real scheduler whose main executor is the Qt event loop.
//
//   interface_idle [SECONDS per scenario, default 5]
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "app/app_settings.hpp"
#include "audio/audio_device_manager.hpp"
#include "audio/sample_rate_controller.hpp"
#include "follower/media_remote_controller.hpp"
#include "formats/audio_format_cache.hpp"
#include "formats/firebase_format_service.hpp"
#include "platform/linux/qt/qt_interface_toolkit.hpp"
#include "platform/linux/qt/qt_main_executor.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "platform/sim/in_memory_log_store.hpp"
#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "platform/sim/simulated_audio_hardware.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"
#include "playback/playback_coordinator.hpp"
#include "runtime/real_scheduler.hpp"
#include "ui/menu_bar_view_model.hpp"
#include "ui/status_bar_controller.hpp"

namespace quorvane {
namespace {

struct Usage {
  double cpuSeconds = 0;
  long contextSwitches = 0;
};

/// CPU time of the process, and the context switches of all its threads (a thread that
/// wakes from a wait counts one).
Usage currentUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Usage result;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        result.contextSwitches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return result;
}

/// Runs the event loop for `seconds` and prints what it cost.
void measure(const char* scenario, double seconds) {
  const Usage before = currentUsage();
  const auto start = std::chrono::steady_clock::now();
  QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                     &QApplication::quit);
  QApplication::exec();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = currentUsage();
  // The measuring timer itself costs one wake-up.
  std::printf("%-40s %8.1f wake-ups/s %7.3f %% CPU\n", scenario,
              static_cast<double>(after.contextSwitches - before.contextSwitches - 1) / elapsed,
              100 * (after.cpuSeconds - before.cpuSeconds) / elapsed);
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);

  auto scheduler = std::make_shared<RealScheduler>(std::make_shared<QtMainExecutor>());
  auto console = std::make_shared<RecordingConsole>();
  auto systemLog = std::make_shared<RecordingSystemLog>();
  auto defaults = std::make_shared<InMemoryDefaultsStore>();
  auto settings = std::make_shared<AppSettings>(defaults);

  auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler->utility());
  const AudioObjectId dac = hardware->addDevice(SimulatedDevice{
      "DAC", {{44100, 44100}, {48000, 48000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
  hardware->setDefaultOutputDevice(dac);
  auto manager = std::make_shared<AudioDeviceManager>(hardware, *scheduler, console);
  manager->startMonitoring();
  auto controller = SampleRateController::create(manager, *scheduler, systemLog);

  auto cache = std::make_shared<AudioFormatCache>(defaults, *scheduler);
  auto player = std::make_shared<SimulatedMusicPlayer>(
      *scheduler, std::vector<Song>{{"1", "Song", "Artist", 180.0, std::nullopt}});
  auto service = MusicPlayerService::create(player, *scheduler, console);
  auto engine = TransitionEngine::create(service, controller, settings, cache, *scheduler, console);
  auto coordinator = PlaybackCoordinator::create(service, engine, manager, controller, settings,
                                                 cache, *scheduler, console);

  auto logStore = std::make_shared<InMemoryLogStore>();
  auto music = std::make_shared<SimulatedMusicApp>(*scheduler, logStore);
  auto firebase =
      FirebaseFormatService::create(std::make_shared<InMemoryDocumentDatabase>(scheduler->main()),
                                    cache, *scheduler, console, systemLog);
  auto follower =
      MediaRemoteController::create({music, scheduler.get(), cache, firebase, logStore, console});

  auto toolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly, {}, {}});
  auto viewModel = MenuBarViewModel::create(coordinator, controller, settings, *scheduler);
  auto statusBar = StatusBarController::create(
      viewModel, controller, {settings, follower, music, toolkit, {}, scheduler.get()});
  statusBar->setupStatusBar();

  measure("idle, song info off", 1.0);  // settles the start-up work
  measure("idle, song info off", seconds);

  settings->showSongInfo.set(true);
  follower->handleMusicNotification(PlayerInfoNotification{
      UserInfo{{"PersistentID", std::int64_t{42}},
               {"Name", std::string("A Song Long Enough To Scroll Across The Item")},
               {"Artist", std::string("Artist")},
               {"Player State", std::string("Playing")}}});
  measure("song scrolling (marquee every 0.3 s)", 1.0);
  measure("song scrolling (marquee every 0.3 s)", seconds);
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::run(argc, argv);
}
