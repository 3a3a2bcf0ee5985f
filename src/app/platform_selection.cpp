#include "app/platform_selection.hpp"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <tuple>
#include <utility>

#include "adapters/console/console_interface_toolkit.hpp"
#include "adapters/console/paced_run_loop.hpp"
#include "adapters/console/stderr_system_log.hpp"
#include "adapters/console/stdio_console.hpp"
#include "adapters/console/threaded_run_loop.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/linux/firestore/firestore_config.hpp"
#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/history/json_lines_switch_log.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/linux/journald/journald_system_log.hpp"
#include "adapters/linux/mpris/mpris_music_app.hpp"
#include "adapters/linux/mpris/mpv_audio_params_readings.hpp"
#include "adapters/linux/mpv/mpv_music_player.hpp"
#include "adapters/linux/pipewire/bit_perfect_watch.hpp"
#include "adapters/linux/pipewire/graph_audio_hardware.hpp"
#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "adapters/linux/pipewire/player_stream_readings.hpp"
#include "adapters/linux/qt/desktop_run_loop.hpp"
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/in_memory_switch_log.hpp"
#include "adapters/sim/simulated_music_app.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "app/absent_music_app.hpp"
#include "app/demo/demo_catalogue.hpp"
#include "app/demo/demo_finished.hpp"
#include "app/demo/demo_playlist.hpp"
#include "app/demo/demo_settings.hpp"
#include "app/demo/simulated_output.hpp"
#include "formats/file_header_readings.hpp"
#include "support/process_environment.hpp"
#include "support/user_directories.hpp"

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

/// How long the desktop's audio graph may take to answer at start-up.
constexpr auto kAudioGraphDeadline = std::chrono::seconds(3);

/// The name a device is shown by on the first line.
std::string defaultSinkText(const AudioGraph& graph) {
  const GraphState state = graph.state();
  const GraphSink* sink = state.defaultSink();
  if (sink == nullptr) {
    return "no default output yet";
  }
  return "default output " + (sink->description.empty() ? sink->name : sink->description);
}

/// The local file a player's notification names, where it names one.
std::optional<std::string> locationOf(const PlayerInfoNotification& info) {
  if (!info.userInfo) {
    return std::nullopt;
  }
  const auto found = info.userInfo->find("Location");
  const auto* path =
      found != info.userInfo->end() ? std::get_if<std::string>(&found->second) : nullptr;
  return path != nullptr ? std::optional(*path) : std::nullopt;
}

/// How long "status" waits at most for the followed player to name its track.
constexpr auto kTrackDeadline = std::chrono::milliseconds(500);

/// The real output devices for a terminal command: the audio graph on a loop of its own.
class AudioGraphOutputSession final : public OutputDeviceSession {
 public:
  /// `wantedPlayer` names the player to weigh; none: the one that plays.
  AudioGraphOutputSession(std::shared_ptr<AudioGraph> graph,
                          std::function<std::optional<std::string>()> wantedPlayer)
      : graph_(std::move(graph)),
        hardware_(std::make_shared<GraphAudioHardware>(graph_)),
        wantedPlayer_(std::move(wantedPlayer)) {}

  [[nodiscard]] std::shared_ptr<AudioHardware> hardware() const override { return hardware_; }
  [[nodiscard]] Scheduler& scheduler() override { return *loop_.scheduler(); }
  void serve(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    loop_.run([deadline] { return std::chrono::steady_clock::now() > deadline; });
  }
  void stopServing() override { loop_.quit(); }
  bool releaseRate() override { return graph_->forceRate(0); }
  std::optional<PlayerVerdict> followedPlayerVerdict() override;

 private:
  /// The bit depth of the track `app` plays now, from its file's header; 0 where not known.
  std::uint32_t currentTrackBits(MprisMusicApp& app);

  ThreadedRunLoop loop_;
  std::shared_ptr<AudioGraph> graph_;
  std::shared_ptr<GraphAudioHardware> hardware_;
  std::function<std::optional<std::string>()> wantedPlayer_;
};

/// The setting that names the MPRIS player to follow.
constexpr const char* kPlayerSetting = "followedPlayer";
/// The setting that names mpv's JSON IPC socket, where its playlist tells the next track.
constexpr const char* kMpvSocketSetting = "mpvSocketPath";
/// How long the start waits at most to name the player it follows.
constexpr auto kPlayerDeadline = std::chrono::milliseconds(500);

std::optional<std::string> textSetting(const DefaultsStore& defaults, const std::string& key) {
  const auto value = defaults.value(key);
  const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  return text != nullptr && !text->empty() ? std::optional(*text) : std::nullopt;
}

std::optional<OutputDeviceSession::PlayerVerdict> AudioGraphOutputSession::followedPlayerVerdict() {
  std::string problem;
  auto app = MprisMusicApp::connect(scheduler(), {wantedPlayer_(), std::nullopt, nullptr}, problem);
  const auto player = app ? app->waitForPlayer(kPlayerDeadline) : std::nullopt;
  const auto process = player ? app->waitForPlayerProcess(kPlayerDeadline) : std::nullopt;
  if (!player || !process) {
    return PlayerVerdict{};
  }
  const std::uint32_t bits = currentTrackBits(*app);
  return PlayerVerdict{player, BitPerfectVerdict::of(graph_->state(), *process, bits)};
}

std::uint32_t AudioGraphOutputSession::currentTrackBits(MprisMusicApp& app) {
  std::optional<std::string> path;
  // The player's current track arrives as its first notification, on this loop.
  const Subscription track =
      app.observePlayerInfo([this, &path](const PlayerInfoNotification& info) {
        path = locationOf(info);
        stopServing();
      });
  serve(kTrackDeadline);
  const auto header = path ? TagLibAudioFileReader().read(*path) : std::nullopt;
  return header ? header->bitDepth : 0;
}

/// The in-app player of a run on the real device: mpv over the user's files. mpv starts with
/// the first song, unless files are given to play now: then it starts at once, and where it
/// cannot, the player is one with nothing to play (and no files to offer).
void addFilePlayer(Platform& platform, std::shared_ptr<SongFiles> songFiles,
                   SelectedPlatform& selected) {
  const bool playsNow = songFiles != nullptr;
  if (!songFiles) {
    songFiles = std::make_shared<SongFiles>(platform.audioFileReader);
  }
  auto mpv = MpvMusicPlayer::create(*platform.scheduler, songFiles,
                                    {.audioOutput = "pipewire", .log = platform.systemLog});
  if (std::string problem; playsNow && !mpv->start(problem)) {
    selected.filePlayerProblem = problem;
    platform.musicPlayer =
        std::make_shared<SimulatedMusicPlayer>(*platform.scheduler, std::vector<Song>{});
    return;
  }
  platform.musicPlayer = std::move(mpv);
  platform.songFiles = std::move(songFiles);
}

/// What the player followed over MPRIS really plays, beside its file's header: its own stream
/// in the audio graph, and mpv's word where its socket is known.
void addPlayerReadings(Platform& platform, const std::shared_ptr<AudioGraph>& audioGraph) {
  const auto mpris = std::dynamic_pointer_cast<MprisMusicApp>(platform.musicApp);
  if (!mpris) {
    return;
  }
  const std::weak_ptr<MprisMusicApp> player = mpris;
  platform.playbackReadingSources.push_back(std::make_shared<PlayerStreamReadings>(
      audioGraph,
      [player] {
        const auto app = player.lock();
        return app ? app->playerProcess() : std::nullopt;
      },
      [scheduler = platform.scheduler] { return scheduler->now(); }));
  if (const auto socket = textSetting(*platform.defaults, kMpvSocketSetting)) {
    platform.playbackReadingSources.push_back(
        std::make_shared<MpvAudioParamsReadings>(*socket, [player] {
          const auto app = player.lock();
          return app && app->followsMpv();
        }));
  }
}

/// The verdict on whether the followed player's music reaches the device untouched, said on
/// the console as it changes and installed as the platform's; its track's bits come from the
/// file's header.
std::shared_ptr<void> watchBitPerfect(Platform& platform,
                                      const std::shared_ptr<AudioGraph>& audioGraph) {
  const auto mpris = std::dynamic_pointer_cast<MprisMusicApp>(platform.musicApp);
  if (!mpris) {
    return nullptr;
  }
  const std::weak_ptr<MprisMusicApp> player = mpris;
  auto trackBits = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto watch = BitPerfectWatch::start(audioGraph, *platform.scheduler, platform.console,
                                      {[player] {
                                         const auto app = player.lock();
                                         return app ? app->playerProcess() : std::nullopt;
                                       },
                                       [trackBits] { return trackBits->load(); }});
  const std::weak_ptr<BitPerfectWatch> weakWatch = watch;
  auto tracks = mpris->observePlayerInfo([trackBits, weakWatch, reader = platform.audioFileReader](
                                             const PlayerInfoNotification& info) {
    const auto path = locationOf(info);
    const auto header = path && reader ? reader->read(*path) : std::nullopt;
    trackBits->store(header ? header->bitDepth : 0);
    if (const auto watch = weakWatch.lock()) {
      watch->refresh();
    }
  });
  platform.playbackVerdict = watch;
  return std::make_shared<std::pair<std::shared_ptr<BitPerfectWatch>, Subscription>>(
      std::move(watch), std::move(tracks));
}

/// The MPRIS player `wanted` (else the one that plays) as the music application, with what
/// the first line says of it; no player where there is no session bus.
std::pair<std::shared_ptr<MusicApp>, std::string> followDesktopPlayer(
    const Platform& platform, const std::optional<std::string>& wanted) {
  std::string problem;
  MprisMusicApp::Options options{wanted, std::nullopt, platform.audioFileReader};
  if (const auto socket = textSetting(*platform.defaults, kMpvSocketSetting)) {
    options.mpvSocket = *socket;
  }
  auto app = MprisMusicApp::connect(*platform.scheduler, std::move(options), problem);
  if (!app) {
    return {std::make_shared<AbsentMusicApp>(), "no player followed (" + problem + ")"};
  }
  const auto followed = app->waitForPlayer(kPlayerDeadline);
  std::string text;
  if (followed) {
    text = "player " + *followed + " over MPRIS";
  } else if (wanted) {
    text = "player " + *wanted + " over MPRIS (waiting for it)";
  } else {
    text = "MPRIS players (none yet, waiting for one)";
  }
  return {app, text};
}

}  // namespace

std::shared_ptr<AudioGraph> connectAudioGraph() {
  return PipeWireGraph::connect(kAudioGraphDeadline);
}

std::string noAudioGraphProblem() {
  auto directory = processEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
  if (!directory) {
    directory = processEnvironmentVariable("XDG_RUNTIME_DIR");
  }
  return "no PipeWire answers in this session (looked for its socket in " +
         directory.value_or("the runtime directory, which is not set") + ")";
}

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
  // With no display the terminal's loops below serve, even when the interface was asked for.
  // `speed` matters to the simulated loops alone.
  if (desktopInterface && DesktopRunLoop::displayAvailable()) {
    return simulated ? DesktopRunLoop::paced(speed) : DesktopRunLoop::threaded();
  }
  if (simulated) {
    return std::make_unique<PacedRunLoop>(speed);
  }
  return std::make_unique<ThreadedRunLoop>();
}

std::shared_ptr<SongFiles> makeSongFiles() {
  return std::make_shared<SongFiles>(std::make_shared<TagLibAudioFileReader>());
}

SelectedPlatform selectPlatform(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler,
                                const std::shared_ptr<AudioGraph>& audioGraph,
                                const std::optional<std::string>& player,
                                std::shared_ptr<SongFiles> songFiles) {
  SelectedPlatform selected;
  Platform& platform = selected.platform;
  platform.scheduler = std::move(scheduler);
  platform.systemLog = makeSystemLog();
  platform.console = std::make_shared<StdioConsole>(stdout);
  platform.httpTransport = std::make_shared<CurlHttpClient>();

  std::string audio;
  std::string playerText;
  if (audioGraph) {
    // The real device and the desktop's players: nothing is simulated, nothing a demo.
    platform.audioHardware = std::make_shared<GraphAudioHardware>(audioGraph);
    audio = "audio on PipeWire (" + defaultSinkText(*audioGraph) + ")";
    platform.logStore = std::make_shared<InMemoryLogStore>();  // no decoder log to read
    platform.audioFileReader = std::make_shared<TagLibAudioFileReader>();
    platform.playbackReadingSources.push_back(
        std::make_shared<FileHeaderReadings>(platform.audioFileReader));
    addFilePlayer(platform, std::move(songFiles), selected);
    selected.playDemo = [] {};
    selected.releaseDevice = [audioGraph] { audioGraph->forceRate(0); };
  } else {
    // The device and the player simulated: a demo.
    const std::string simulated =
        choice == PlatformChoice::sim ? "simulated" : "simulated (no PipeWire answers)";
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
    audio = "audio " + simulated;
    playerText = "player " + simulated;
  }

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
    platform.switchLog = std::make_shared<InMemorySwitchLog>();
    selected.descriptions.emplace_back("settings in memory (demo)");
    database = "shared database in memory (demo)";
  } else {
    auto defaults = std::make_shared<JsonFileDefaultsStore>(settingsDirectory, platform.systemLog,
                                                            platform.scheduler->utility());
    defaults->watchForChanges();  // `quorvane defaults write` beside the running program
    platform.defaults = defaults;
    selected.descriptions.push_back("settings in " + homeRelative(settingsDirectory));
    platform.switchLog = std::make_shared<JsonLinesSwitchLog>(
        JsonLinesSwitchLog::defaultDirectory(), platform.systemLog);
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
  if (!platform.musicApp) {
    std::tie(platform.musicApp, playerText) = followDesktopPlayer(
        platform, player ? player : textSetting(*platform.defaults, kPlayerSetting));
    addPlayerReadings(platform, audioGraph);
    if (auto watch = watchBitPerfect(platform, audioGraph)) {
      selected.companions.push_back(std::move(watch));
    }
  }
  selected.descriptions.push_back(std::move(audio));
  selected.descriptions.push_back(std::move(playerText));
  return selected;
}

std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop) {
  if (auto toolkit = loop.interfaceToolkit()) {
    return toolkit;
  }
  // The callback keeps a reference to `loop`, so the loop must outlive this toolkit.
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
  auto openOutput = [openDefaults](std::string& whyNot) -> std::unique_ptr<OutputDeviceSession> {
    auto graph = connectAudioGraph();
    if (!graph) {
      whyNot = noAudioGraphProblem();
      return nullptr;
    }
    return std::make_unique<AudioGraphOutputSession>(std::move(graph), [openDefaults] {
      return textSetting(*openDefaults(SettingsAccess::readOnly), kPlayerSetting);
    });
  };
  auto openSwitchLog = [systemLog]() -> std::shared_ptr<SwitchLog> {
    return std::make_shared<JsonLinesSwitchLog>(JsonLinesSwitchLog::defaultDirectory(), systemLog);
  };
  return SubcommandContext{std::move(openDefaults),
                           std::move(openOutput),
                           scheduler,
                           std::make_shared<StdioConsole>(stderr),
                           std::move(systemLog),
                           std::move(openSwitchLog),
                           [] { return std::chrono::system_clock::now(); }};
}

}  // namespace quorvane
