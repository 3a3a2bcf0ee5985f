#include "app/application_runner.hpp"

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/demo_playlist.hpp"
#include "app/desktop_session.hpp"
#include "app/platform_setup.hpp"
#include "app/real_time_pacer.hpp"
#include "app/termination_signals.hpp"
#include "formats/firebase_format_service.hpp"
#include "platform/console_interface_toolkit.hpp"
#include "platform/linux/config/json_file_defaults_store.hpp"
#include "platform/linux/firestore/firestore_config.hpp"
#include "platform/linux/firestore/firestore_document_database.hpp"
#include "platform/linux/http/curl_http_client.hpp"
#include "platform/linux/journald/journald_system_log.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "platform/sim/in_memory_log_store.hpp"
#include "platform/sim/simulated_audio_hardware.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"
#include "platform/stdout_console.hpp"
#include "runtime/spawn.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// How long the simulated desktop goes on after the demo's last track, so that its
/// detection and learning finish.
constexpr Duration kDemoWindDown = 8s;
/// How long the program waits at most for reports to the shared database to be answered.
constexpr auto kReportWindDown = std::chrono::seconds(10);

/// The simulated desktop with the adapters chosen for this run.
struct Session {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::system_clock::now()));
  std::shared_ptr<SimulatedAudioHardware> hardware;
  std::shared_ptr<SimulatedMusicApp> music;
  Platform platform;
  std::vector<std::string> choices;
};

}  // namespace

std::shared_ptr<SimulatedAudioHardware> makeSimulatedOutput(ManualScheduler& scheduler) {
  auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  std::vector<AudioValueRange> rates;
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    rates.push_back({rate, rate});
  }
  const AudioObjectId device = hardware->addDevice(
      SimulatedDevice{"Simulated USB DAC", rates, 44100, {{linearPcmFormat(44100, 16), {}}}});
  hardware->setRateConfirmation(device, RateConfirmation::after(120ms));
  hardware->setDefaultOutputDevice(device);
  return hardware;
}

namespace {

Session makeSession(PlatformChoice choice) {
  Session session;
  Platform& platform = session.platform;
  platform.scheduler = session.scheduler;
  platform.systemLog = makeSystemLog();
  platform.console = std::make_shared<StdoutConsole>();
  platform.httpTransport = std::make_shared<CurlHttpClient>();
  if (choice == PlatformChoice::sim) {
    platform.defaults = std::make_shared<InMemoryDefaultsStore>();
    session.choices.push_back("defaults=memory");
  } else {
    platform.defaults = std::make_shared<JsonFileDefaultsStore>(
        JsonFileDefaultsStore::defaultDirectory(), platform.systemLog);
    session.choices.push_back("defaults=file");
  }
  session.choices.push_back("system log=" +
                            std::string(JournaldSystemLog::isAvailable() ? "journald" : "stderr"));
  const FirestoreConfig firestore = FirestoreConfig::fromEnvironment(platform.defaults.get());
  if (firestore.isEnabled()) {
    platform.documentDatabase =
        std::make_shared<FirestoreDocumentDatabase>(firestore, session.scheduler->main());
    session.choices.push_back(firestore.usesEmulator() ? "database=firestore-emulator"
                                                       : "database=firestore");
  } else if (choice == PlatformChoice::sim) {
    // The demo shares with itself, so that its next-track lookups have somewhere to go.
    platform.documentDatabase =
        std::make_shared<InMemoryDocumentDatabase>(session.scheduler->main());
    session.choices.push_back("database=memory");
  } else {
    session.choices.push_back("database=off");
  }

  session.hardware = makeSimulatedOutput(*session.scheduler);
  platform.audioHardware = session.hardware;
  session.choices.push_back("audio=simulated");
  auto logStore = std::make_shared<InMemoryLogStore>();
  platform.logStore = logStore;
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(1);
  options.passes = 2;
  session.music = std::make_shared<SimulatedMusicApp>(*session.scheduler, logStore, options);
  session.music->setPlaylist(demoPlaylist());
  platform.musicApp = session.music;
  platform.musicPlayer =
      std::make_shared<SimulatedMusicPlayer>(*session.scheduler, demoCatalogue());
  session.choices.push_back("player=simulated");
  session.choices.push_back("log store=simulated");
  return session;
}

/// The demo has played through and the time to wind down has passed.
bool demoFinished(const Session& session) {
  const auto events = session.music->events();
  return !events.empty() && events.back().kind == SimulatedMusicEvent::Kind::stopped &&
         session.scheduler->now() - events.back().date >= kDemoWindDown;
}

/// Runs the simulated desktop until `done()` answers true or the run is stopped.
using RunUntil = std::function<void(const std::function<bool()>& done)>;

/// Plays the simulated catalogue in-app from its first song to its end.
void playCatalogue(AppDelegate& delegate, Session& session, const RunUntil& runUntil) {
  const auto& coordinator = delegate.playbackCoordinator();
  bool started = false;
  Subscription watch =
      coordinator->stateChangePublisher().sink([&started](const PlaybackState& state) {
        started = started || state.stateCase() == PlaybackState::Case::playing;
      });
  spawn(session.scheduler->main(), coordinator->play(demoCatalogue(), 0));
  runUntil([&] { return started && coordinator->state().value() == PlaybackState::idle(); });
}

/// Reports to the shared database still on their way are answered on this scheduler:
/// keep it going until they are, for a few seconds at most (a second signal ends it).
void finishPendingReports(RealTimePacer& pacer) {
  const auto& service = FirebaseFormatService::shared();
  const auto deadline = std::chrono::steady_clock::now() + kReportWindDown;
  pacer.clearStop();
  pacer.run([&] {
    return service->pendingReports() == 0 || std::chrono::steady_clock::now() > deadline;
  });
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

int runApplication(const RunOptions& options, std::ostream& out, std::ostream& err) {
  if (options.platform == PlatformChoice::linux) {
    err << "quorvane: this build has no desktop audio or player adapter yet; "
           "run with --platform sim or --platform auto\n";
    return 1;
  }
  Session session = makeSession(options.platform);
  RealTimePacer pacer(*session.scheduler, options.speed);
  // Before any other thread exists, so that only the watcher receives the signals.
  TerminationSignals signals([&pacer](int) {
    pacer.stop();
    DesktopSession::requestQuit();
  });
  std::unique_ptr<DesktopSession> desktop;
  if (options.desktopInterface && DesktopSession::displayAvailable()) {
    desktop = std::make_unique<DesktopSession>();
    session.platform.interfaceToolkit = desktop->toolkit();
    session.choices.push_back(desktop->description());
  } else {
    // Alerts go to the terminal; quitting (a forced update refused) ends the run.
    session.platform.interfaceToolkit =
        std::make_shared<ConsoleInterfaceToolkit>(std::cerr, [&pacer] { pacer.stop(); });
    session.choices.push_back("interface=terminal");
  }
  Platform::install(session.platform);

  out << "Quorvane " << kVersion << " on";
  for (const auto& choice : session.choices) {
    out << " " << choice;
  }
  out << std::endl;

  const RunUntil runUntil = [&](const std::function<bool()>& done) {
    if (desktop) {
      desktop->run(pacer, *session.scheduler, done);
    } else {
      pacer.run(done);
    }
  };
  AppDelegate delegate(session.platform);
  delegate.applicationDidFinishLaunching();
  if (options.playCatalogue) {
    playCatalogue(delegate, session, runUntil);
  } else {
    session.music->play();
    runUntil([&] { return options.once && demoFinished(session); });
  }
  finishPendingReports(pacer);
  delegate.applicationWillTerminate();
  return 0;
}

}  // namespace quorvane
