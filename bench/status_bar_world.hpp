/*
 * Builds a whole status bar over in-memory and simulated parts, so that a benchmark can drive it
 * with a scheduler of its choice. The member initialisers make the independent parts in
 * declaration order; the constructor then joins them into controllers, ending with the status bar.
 * One settings object, one cache and one scheduler are shared throughout, so playback, follower
 * and display work on the same state. A song enters through the follower, which the status bar was
 * given when it was created. The scheduler is held by reference and must outlive the world.
 */
#pragma once

#include <memory>
#include <string>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "adapters/sim/simulated_music_app.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/playback/playback_coordinator.hpp"
#include "core/ui/menu_bar_view_model.hpp"
#include "core/ui/status_bar_controller.hpp"

namespace quorvane::bench {

/// The status bar with its Qt item (the popup only) over a simulated DAC at 44.1 kHz /
/// 16 bit, an idle player and an idle follower, on `scheduler`. Needs a QApplication.
struct StatusBarWorld {
  explicit StatusBarWorld(Scheduler& scheduler) : scheduler(scheduler) {
    // The DAC offers a single rate and a single format, 44100 at 16 bits.
    const AudioObjectId dac = hardware->addDevice(
        SimulatedDevice{"DAC", {{44100, 44100}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
    // The default device is chosen before the manager starts monitoring.
    hardware->setDefaultOutputDevice(dac);
    manager->startMonitoring();
    // This controller and the service, engine and coordinator below are locals: the world keeps no
    // pointer to them, so they live on only through the objects they are passed to.
    auto controller = SampleRateController::create(manager, scheduler, systemLog);
    auto service = MusicPlayerService::create(player, scheduler, console);
    auto engine =
        TransitionEngine::create(service, controller, settings, cache, scheduler, console);
    auto coordinator = PlaybackCoordinator::create(service, engine, manager, controller, settings,
                                                   cache, scheduler, console);
    follower = MediaRemoteController::create(
        {music, scheduler, cache,
         FirebaseFormatService::create(std::make_shared<InMemoryDocumentDatabase>(scheduler), cache,
                                       scheduler, console, systemLog),
         logStore, console});
    // The follower must exist by now, because its pointer is handed over here and would still be
    // null any earlier.
    statusBar = StatusBarController::create(
        MenuBarViewModel::create(coordinator, controller, settings, scheduler), controller,
        {settings, follower, music, toolkit, {}, scheduler, {}});
    statusBar->setupStatusBar();
  }

  /// Music plays a track with this title: with the song info on, the marquee starts.
  void musicPlays(const std::string& title) const {
    // The notification goes straight to the follower, not through the simulated music app. The ID
    // is 42 on each call, so two titles played in turn differ in name but share an ID.
    follower->handleMusicNotification(
        PlayerInfoNotification{UserInfo{{"PersistentID", std::int64_t{42}},
                                        {"Name", title},
                                        {"Artist", std::string("Artist")},
                                        {"Player State", std::string("Playing")}}});
  }

  Scheduler& scheduler;
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  // Both the settings and the format cache are built on this one store.
  std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
  // Uses defaults and scheduler, so it has to stay declared after them.
  std::shared_ptr<AudioFormatCache> cache = std::make_shared<AudioFormatCache>(defaults, scheduler);
  std::shared_ptr<SimulatedAudioHardware> hardware =
      std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  std::shared_ptr<AudioDeviceManager> manager =
      std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  std::shared_ptr<SimulatedMusicPlayer> player =
      std::make_shared<SimulatedMusicPlayer>(scheduler, std::vector<Song>{});
  std::shared_ptr<InMemoryLogStore> logStore = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<SimulatedMusicApp> music =
      std::make_shared<SimulatedMusicApp>(scheduler, logStore);
  // Made with the world itself, which is why the QApplication has to exist first.
  std::shared_ptr<QtInterfaceToolkit> toolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly, {}, {}});
  // Null until the constructor body fills it, as is statusBar. Members are destroyed in reverse
  // order, so the world lets go of the status bar first, then the follower, then the parts they
  // were built from.
  std::shared_ptr<MediaRemoteController> follower;
  std::shared_ptr<StatusBarController> statusBar;
};

}  // namespace quorvane::bench
