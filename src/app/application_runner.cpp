#include "app/application_runner.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/demo/demo_catalogue.hpp"
#include "app/process_instances.hpp"
#include "app/queue_files.hpp"
#include "app/single_instance.hpp"
#include "app/termination_signals.hpp"
#include "app/wiring/desktop_platform.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/history/switch_history.hpp"
#include "core/playback/transition_engine.hpp"
#include "core/settings/app_settings.hpp"
#include "runtime/spawn.hpp"
#include "support/user_directories.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

/// How long the program waits at most for reports to the shared database to be answered.
constexpr auto kReportWindDown = std::chrono::seconds(10);

/// How long the shutdown waits at most for the tasks still running to end once asked to
/// stop (a device change waits up to 3 s for the hardware).
constexpr auto kTaskWindDown = std::chrono::seconds(5);

/// What the transitions before each song will do, as the settings say.
std::string transitionSummary(const AppSettings& settings) {
  if (!settings.consistentGapEnabled.value()) {
    return "without a gap";
  }
  const std::int64_t gap =
      std::clamp<std::int64_t>(settings.gapDurationMs.value(), 0, TransitionEngine::kMaxGapMs);
  return "with a silent gap of " + std::to_string(gap) + " ms before each";
}

/// Plays `songs` in-app from the first to the end of the last.
void playQueue(AppDelegate& delegate, Scheduler& scheduler, RunLoop& loop, std::ostream& out,
               const std::vector<Song>& songs) {
  const auto& coordinator = delegate.playbackCoordinator();
  out << "Quorvane plays " << songs.size() << " songs in-app, "
      << transitionSummary(*AppSettings::shared()) << std::endl;
  // Done once it has been at work and is idle again, whether the songs played or failed.
  bool started = false;
  Subscription watch =
      coordinator->stateChangePublisher().sink([&started](const PlaybackState& state) {
        started = started || state.stateCase() != PlaybackState::Case::idle;
      });
  spawn(scheduler.main(), coordinator->play(songs, 0));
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
/// scheduler's queues shut down, and what is still to be written is stored (a switch still
/// waiting for its verdict is kept with the verdict as it stands).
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
  SwitchHistory::shared()->flush();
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

/// Says that another copy runs; the one holding the session's lock goes on alone.
void reportRunningCopy(const SingleInstance::Attempt& attempt, std::ostream& out) {
  out << "Quorvane is already running";
  if (attempt.holder) {
    out << " (process " << *attempt.holder << ")";
  }
  out << std::endl;
}

}  // namespace

int runApplication(const RunOptions& options, std::ostream& out, std::ostream& err) {
  // One program per session: two would show two tray items and fight over the device.
  const SingleInstance::Attempt instance =
      SingleInstance::acquire(SingleInstance::lockDirectory(UserDirectories()));
  if (instance.outcome == SingleInstance::Outcome::heldElsewhere) {
    reportRunningCopy(instance, out);
    return 0;
  }
  if (instance.outcome == SingleInstance::Outcome::unavailable) {
    err << "quorvane: cannot tell whether Quorvane already runs (" << instance.problem
        << "); starting anyway\n";
  }
  std::shared_ptr<DesktopAudio> desktopAudio;
  if (options.platform != PlatformChoice::sim) {
    const ChangeRecordPlace changes = changeRecordPlace();
    desktopAudio = connectDesktopAudio(changes);
    if (!desktopAudio &&
        (options.platform == PlatformChoice::linux || !options.playFiles.empty())) {
      err << "quorvane: " << noAudioGraphProblem() << '\n';
      return 1;
    }
    if (desktopAudio && !changes.file) {
      err << "quorvane: this run changes nothing on the output: " << changes.problem << '\n';
    }
    // Before anything else: the rate and sample format an earlier run forced and never
    // put back (it crashed or was killed) are the desktop's again.
    if (const auto putBack = desktopAudio ? putBackLeftovers(*desktopAudio) : std::nullopt) {
      err << "quorvane: " << *putBack << '\n';
    }
  }
  std::shared_ptr<SongFiles> songFiles;
  std::vector<Song> songs;
  if (!options.playFiles.empty()) {
    songFiles = makeSongFiles();
    songs = songsToPlay(options.playFiles, *songFiles, [&err](const std::string& problem) {
      err << "quorvane: skipped " << problem << '\n';
    });
    if (songs.empty()) {
      err << "quorvane: nothing to play\n";
      return 1;
    }
  }
  const std::unique_ptr<RunLoop> loop =
      makeRunLoop(options.platform, options.speed, options.desktopInterface);
  SelectedPlatform selected =
      selectPlatform(options.platform, loop->scheduler(), desktopAudio, options.player, songFiles);
  desktopAudio.reset();  // the selection owns it from here
  songFiles.reset();
  if (selected.filePlayerProblem && !songs.empty()) {
    err << "quorvane: cannot play files: " << *selected.filePlayerProblem << '\n';
    return 1;
  }
  if (selected.filePlayerProblem) {
    err << "quorvane: in-app playback of files is off: " << *selected.filePlayerProblem << '\n';
  }
  // Stopped before the loop goes: the watcher only ever asks a living loop to quit.
  std::atomic<int> receivedSignal{0};
  TerminationSignals terminationSignals([&loop, &receivedSignal](int signal) {
    receivedSignal.store(signal);
    loop->quit();
  });
  selected.platform.interfaceToolkit = interfaceToolkitFor(*loop);
  selected.descriptions.push_back(loop->interfaceDescription());
  Platform::install(selected.platform);

  out << "Quorvane " << kVersion << ":";
  const char* separator = " ";
  for (const auto& description : selected.descriptions) {
    out << separator << description;
    separator = ", ";
  }
  out << std::endl;

  auto delegate = std::make_unique<AppDelegate>(selected.platform);
  delegate->applicationDidFinishLaunching();
  if (options.playCatalogue) {
    playQueue(*delegate, *selected.platform.scheduler, *loop, out, demoCatalogue());
  } else if (!songs.empty()) {
    playQueue(*delegate, *selected.platform.scheduler, *loop, out, songs);
  } else {
    selected.playDemo();
    std::function<bool()> done;
    if (options.once && selected.demo) {
      done = selected.demoFinished;
    } else if (options.once) {
      err << "quorvane: --once ends a demo; this run follows the desktop until it is stopped\n";
    }
    loop->run(done);
  }
  if (const int signal = receivedSignal.load(); signal != 0) {
    out << "Quorvane received " << signalName(signal) << ", stopping" << std::endl;
  }
  shutDown(*delegate, *loop, *selected.platform.defaults);
  selected.giveBackDevice();
  // The adapters go in order while the run loop and the toolkit are still there: first what
  // was built on them, then the platform's copy of them, then the adapters themselves.
  delegate.reset();
  ProcessInstances::releaseAll();
  Platform::uninstall();
  selected.releaseInOrder();
  out << "Quorvane stopped" << std::endl;
  return 0;
}

}  // namespace quorvane
