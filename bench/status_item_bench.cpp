// The cost of one marquee step of the status item with the real Qt font: the window over the
// song text, measured a character at a time, and the whole redraw (text, tool tip, layout).
#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "follower/media_remote_controller.hpp"
#include "formats/audio_format_cache.hpp"
#include "formats/firebase_format_service.hpp"
#include "platform/linux/qt/qt_interface_toolkit.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "platform/sim/in_memory_log_store.hpp"
#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "platform/sim/simulated_audio_hardware.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"
#include "playback/playback_coordinator.hpp"
#include "runtime/manual_scheduler.hpp"
#include "ui/menu_bar_view_model.hpp"
#include "ui/status_bar_controller.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// The status bar over the Qt item on virtual time, showing a song of `titleLength` letters.
struct ScrollingStatusBar {
  explicit ScrollingStatusBar(std::size_t titleLength) {
    const AudioObjectId dac = hardware->addDevice(
        SimulatedDevice{"DAC", {{44100, 44100}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
    hardware->setDefaultOutputDevice(dac);
    manager->startMonitoring();
    controller = SampleRateController::create(manager, scheduler, systemLog);
    auto service = MusicPlayerService::create(player, scheduler, console);
    auto engine =
        TransitionEngine::create(service, controller, settings, cache, scheduler, console);
    auto coordinator = PlaybackCoordinator::create(service, engine, manager, controller, settings,
                                                   cache, scheduler, console);
    auto follower = MediaRemoteController::create(
        {music, &scheduler, cache,
         FirebaseFormatService::create(std::make_shared<InMemoryDocumentDatabase>(scheduler.main()),
                                       cache, scheduler, console, systemLog),
         logStore, console});
    settings->showSongInfo.set(true);
    statusBar = StatusBarController::create(
        MenuBarViewModel::create(coordinator, controller, settings, scheduler), controller,
        {settings, follower, music, toolkit, {}, &scheduler});
    statusBar->setupStatusBar();
    follower->handleMusicNotification(
        PlayerInfoNotification{UserInfo{{"PersistentID", std::int64_t{42}},
                                        {"Name", std::string(titleLength, 'a')},
                                        {"Artist", std::string("Artist")},
                                        {"Player State", std::string("Playing")}}});
    scheduler.advance(200ms);
  }

  ManualScheduler scheduler;
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
  std::shared_ptr<AudioFormatCache> cache = std::make_shared<AudioFormatCache>(defaults, scheduler);
  std::shared_ptr<SimulatedAudioHardware> hardware =
      std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  std::shared_ptr<AudioDeviceManager> manager =
      std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  std::shared_ptr<SampleRateController> controller;
  std::shared_ptr<SimulatedMusicPlayer> player =
      std::make_shared<SimulatedMusicPlayer>(scheduler, std::vector<Song>{});
  std::shared_ptr<InMemoryLogStore> logStore = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<SimulatedMusicApp> music =
      std::make_shared<SimulatedMusicApp>(scheduler, logStore);
  std::shared_ptr<QtInterfaceToolkit> toolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly, {}, {}});
  std::shared_ptr<StatusBarController> statusBar;
};

void BM_MarqueeWindow(benchmark::State& state) {
  ScrollingStatusBar bar(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bar.statusBar->visibleSongText());
  }
}
BENCHMARK(BM_MarqueeWindow)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_MarqueeStep(benchmark::State& state) {
  ScrollingStatusBar bar(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bar.scheduler.advance(300ms);  // one timer tick: offset, text, tool tip, layout
  }
}
BENCHMARK(BM_MarqueeStep)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
