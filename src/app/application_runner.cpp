#include "app/application_runner.hpp"

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/demo_playlist.hpp"
#include "app/platform_setup.hpp"
#include "app/termination_signals.hpp"
#include "formats/audio_format_cache.hpp"
#include "formats/firebase_format_service.hpp"
#include "platform/console/console_interface_toolkit.hpp"
#include "platform/console/paced_run_loop.hpp"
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
#include "platform/sim/simulated_audio_hardware.hpp"
#include "platform/sim/simulated_music_app.hpp"
#include "platform/sim/simulated_music_player.hpp"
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

/// How long the shutdown waits at most for the tasks still running to end once asked to
/// stop (a device change waits up to 3 s for the hardware).
constexpr auto kTaskWindDown = std::chrono::seconds(5);

/// The adapters chosen for this run, on the run loop's scheduler.
struct Session {
  std::shared_ptr<Scheduler> scheduler;
  std::shared_ptr<SimulatedAudioHardware> hardware;
  std::shared_ptr<SimulatedMusicApp> music;
  Platform platform;
  std::vector<std::string> choices;
};

}  // namespace

std::shared_ptr<SimulatedAudioHardware> makeSimulatedOutput(Scheduler& scheduler) {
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

Session makeSession(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler) {
  Session session;
  session.scheduler = std::move(scheduler);
  Platform& platform = session.platform;
  platform.scheduler = session.scheduler;
  platform.systemLog = makeSystemLog();
  platform.console = std::make_shared<StdoutConsole>();
  platform.httpTransport = std::make_shared<CurlHttpClient>();
  if (choice == PlatformChoice::sim) {
    platform.defaults = std::make_shared<InMemoryDefaultsStore>();
    session.choices.push_back("defaults=memory");
  } else {
    platform.defaults =
        std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultDirectory(),
                                                platform.systemLog, session.scheduler->utility());
    session.choices.push_back("defaults=file");
  }
  session.choices.push_back("system log=" +
                            std::string(JournaldSystemLog::isAvailable() ? "journald" : "stderr"));
  const FirestoreConfig firestore = FirestoreConfig::fromEnvironment(platform.defaults.get());
  if (firestore.isEnabled()) {
    platform.documentDatabase = std::make_shared<FirestoreDocumentDatabase>(
        firestore, session.scheduler->main(), platform.httpTransport);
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

/// Plays the simulated catalogue in-app from its first song to its end.
void playCatalogue(AppDelegate& delegate, Session& session, RunLoop& loop) {
  const auto& coordinator = delegate.playbackCoordinator();
  bool started = false;
  Subscription watch =
      coordinator->stateChangePublisher().sink([&started](const PlaybackState& state) {
        started = started || state.stateCase() == PlaybackState::Case::playing;
      });
  spawn(session.scheduler->main(), coordinator->play(demoCatalogue(), 0));
  loop.run([&] { return started && coordinator->state().value() == PlaybackState::idle(); });
}

/// Serves `loop` until `done()` answers true, for `limit` of wall time at most (a quit, such
/// as a second signal, ends it earlier).
void serveUntil(RunLoop& loop, const std::function<bool()>& done,
                std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  loop.run([&] { return done() || std::chrono::steady_clock::now() > deadline; });
}

/// Ends the run: reports to the shared database still on their way are answered, the
/// application terminates, the tasks still running are asked to stop and waited for, the
/// scheduler's queues shut down, and what is still to be written is stored.
void shutDown(AppDelegate& delegate, RunLoop& loop, DefaultsStore& defaults) {
  const auto& reports = FirebaseFormatService::shared();
  serveUntil(
      loop, [&] { return reports->pendingReports() == 0; }, kReportWindDown);
  delegate.applicationWillTerminate();
  AsyncScope& tasks = AsyncScope::process();
  tasks.requestStop();
  serveUntil(
      loop, [&] { return tasks.size() == 0; }, kTaskWindDown);
  loop.shutDown();
  // Nothing runs any more: the last learnt formats and settings go to the file now.
  AudioFormatCache::shared()->flush();
  defaults.flush();
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

/// The loop for this run: virtual time for the simulated desktop, real threads otherwise;
/// with the desktop's interface when a display is there and it is wanted.
std::unique_ptr<RunLoop> makeRunLoop(const RunOptions& options) {
  const bool simulated = options.platform == PlatformChoice::sim;
  if (options.desktopInterface && DesktopRunLoop::displayAvailable()) {
    return simulated ? DesktopRunLoop::paced(options.speed) : DesktopRunLoop::threaded();
  }
  if (simulated) {
    return std::make_unique<PacedRunLoop>(options.speed);
  }
  return std::make_unique<ThreadedRunLoop>();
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
  const std::unique_ptr<RunLoop> loop = makeRunLoop(options);
  Session session = makeSession(options.platform, loop->scheduler());
  // Stopped before the loop goes: the watcher only ever asks a living loop to quit.
  std::atomic<int> receivedSignal{0};
  TerminationSignals terminationSignals([&loop, &receivedSignal](int signal) {
    receivedSignal.store(signal);
    loop->quit();
  });
  session.platform.interfaceToolkit = loop->interfaceToolkit();
  if (!session.platform.interfaceToolkit) {
    // Alerts go to the terminal; quitting (a forced update refused) ends the run.
    session.platform.interfaceToolkit =
        std::make_shared<ConsoleInterfaceToolkit>(std::cerr, [&loop] { loop->quit(); });
  }
  session.choices.push_back(loop->interfaceDescription());
  Platform::install(session.platform);

  out << "Quorvane " << kVersion << " on";
  for (const auto& choice : session.choices) {
    out << " " << choice;
  }
  out << std::endl;

  AppDelegate delegate(session.platform);
  delegate.applicationDidFinishLaunching();
  if (options.playCatalogue) {
    playCatalogue(delegate, session, *loop);
  } else {
    session.music->play();
    std::function<bool()> done;
    if (options.once) {
      done = [&session] { return demoFinished(session); };
    }
    loop->run(done);
  }
  if (const int signal = receivedSignal.load(); signal != 0) {
    out << "Quorvane received " << signalName(signal) << ", stopping" << std::endl;
  }
  shutDown(delegate, *loop, *session.platform.defaults);
  out << "Quorvane stopped" << std::endl;
  return 0;
}

}  // namespace quorvane
