#include "app/wiring/desktop_platform.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>

#include "adapters/console/stderr_system_log.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/linux/firestore/anonymous_sign_in.hpp"
#include "adapters/linux/firestore/emulator_sign_in.hpp"
#include "adapters/linux/firestore/firestore_config.hpp"
#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/firestore/sign_in_session.hpp"
#include "adapters/linux/history/json_lines_switch_log.hpp"
#include "adapters/linux/journald/journald_system_log.hpp"
#include "adapters/linux/mpris/mpris_music_app.hpp"
#include "adapters/linux/mpris/mpv_audio_params_readings.hpp"
#include "adapters/linux/mpv/mpv_music_player.hpp"
#include "adapters/linux/pipewire/bit_perfect_watch.hpp"
#include "adapters/linux/pipewire/graph_audio_hardware.hpp"
#include "adapters/linux/pipewire/graph_doctor_source.hpp"
#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "adapters/linux/pipewire/player_stream_readings.hpp"
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "adapters/null/absent_music_app.hpp"
#include "adapters/null/null_log_store.hpp"
#include "adapters/null/null_music_player.hpp"
#include "app/single_instance.hpp"
#include "core/settings/device_settings.hpp"
#include "runtime/weak.hpp"
#include "support/private_directory.hpp"
#include "support/process_environment.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace {

/// `path` with the home directory written as "~".
std::string homeRelative(const std::filesystem::path& path) {
  const std::filesystem::path home = UserDirectories().home();
  const auto relative = path.lexically_relative(home);
  if (home.empty() || relative.empty() || *relative.begin() == "..") {
    return path.string();
  }
  return relative == "." ? "~" : "~/" + relative.string();
}

/// The name a device is shown by on the first line.
std::string defaultSinkText(const AudioGraph& graph) {
  const GraphState state = graph.state();
  const GraphSink* sink = state.defaultSink();
  if (sink == nullptr) {
    return "no default output yet";
  }
  return "default output " + (sink->description.empty() ? sink->name : sink->description);
}

/// The setting that names the MPRIS player to follow.
constexpr const char* kPlayerSetting = "followedPlayer";
/// The setting that names mpv's JSON IPC socket, where its playlist tells the next track.
constexpr const char* kMpvSocketSetting = "mpvSocketPath";

std::optional<std::string> textSetting(const DefaultsStore& defaults, const std::string& key) {
  const auto value = defaults.value(key);
  const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  return text != nullptr && !text->empty() ? std::optional(*text) : std::nullopt;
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
    platform.musicPlayer = std::make_shared<NullMusicPlayer>();
    return;
  }
  platform.musicPlayer = std::move(mpv);
  platform.songFiles = std::move(songFiles);
}

/// What the player followed over MPRIS really plays, beside its file's header: its own stream
/// in the audio graph, and mpv's word where its socket is known.
void addPlayerReadings(Platform& platform, const std::shared_ptr<MprisMusicApp>& mpris,
                       const std::shared_ptr<AudioGraph>& audioGraph) {
  const std::weak_ptr<MprisMusicApp> player = mpris;
  platform.playerStream = std::make_shared<PlayerStreamReadings>(
      audioGraph,
      [player] {
        const auto app = player.lock();
        return app ? app->playerOrigin() : std::nullopt;
      },
      [scheduler = platform.scheduler] { return scheduler->now(); });
  platform.playbackReadingSources.push_back(platform.playerStream);
  if (const auto socket = textSetting(*platform.defaults, kMpvSocketSetting)) {
    platform.playbackReadingSources.push_back(
        std::make_shared<MpvAudioParamsReadings>(*socket, [player] {
          const auto app = player.lock();
          return app && app->followsMpv();
        }));
  }
}

/// The verdict on whether the followed player's music reaches the device untouched, said on
/// the console as it changes and installed as the platform's; the follower tells it each
/// track's format.
std::shared_ptr<void> watchBitPerfect(Platform& platform,
                                      const std::shared_ptr<MprisMusicApp>& mpris,
                                      const std::shared_ptr<AudioGraph>& audioGraph) {
  const std::weak_ptr<MprisMusicApp> player = mpris;
  auto watch = BitPerfectWatch::start(audioGraph, *platform.scheduler, platform.console, {[player] {
                                        const auto app = player.lock();
                                        return app ? app->playerOrigin() : std::nullopt;
                                      }});
  // Paused or resumed, or another track: weighed again.
  auto notifications = mpris->observePlayerInfo(
      [weakWatch = std::weak_ptr(watch)](const PlayerInfoNotification& /*info*/) {
        if (const auto watch = weakWatch.lock()) {
          watch->refresh();
        }
      });
  platform.playbackVerdict = watch;
  return std::make_shared<std::pair<std::shared_ptr<BitPerfectWatch>, Subscription>>(
      std::move(watch), std::move(notifications));
}

/// The MPRIS player `wanted` (else the one that plays), with what the first line says of it;
/// none where there is no session bus.
std::pair<std::shared_ptr<MprisMusicApp>, std::string> followDesktopPlayer(
    const Platform& platform, const std::optional<std::string>& wanted) {
  std::string problem;
  MprisMusicApp::Options options{wanted, std::nullopt, platform.audioFileReader,
                                 platform.systemLog};
  if (const auto socket = textSetting(*platform.defaults, kMpvSocketSetting)) {
    options.mpvSocket = *socket;
  }
  auto app = MprisMusicApp::connect(*platform.scheduler, std::move(options), problem);
  if (!app) {
    return {nullptr, "no player followed (" + problem + ")"};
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

/// Keeps `hardware`'s choice of offered rates as the settings say, when another process
/// (`quorvane defaults write`) changes it; the setting is read on the utility queue.
std::shared_ptr<void> followAllowedRatesChoice(
    const Platform& platform, const std::shared_ptr<GraphAudioHardware>& hardware) {
  const std::string key(DeviceSettings::kRespectAllowedRatesKey);
  auto changes = platform.defaults->externalChanges().sink(
      [key, settings = DeviceSettings(platform.defaults), &utility = platform.scheduler->utility(),
       weakHardware = std::weak_ptr(hardware)](const std::vector<std::string>& keys) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
          return;
        }
        utility.post([settings, weakHardware] {
          if (const auto hardware = weakHardware.lock()) {
            hardware->respectAllowedRates(settings.respectAllowedRates());
          }
        });
      });
  return std::make_shared<Subscription>(std::move(changes));
}

}  // namespace

/// The audio graph as the root holds it: what it is made of is seen here alone.
struct DesktopAudio {
  std::shared_ptr<PipeWireGraph> graph;
};

std::shared_ptr<DesktopAudio> connectDesktopAudio(const ChangeRecordPlace& place) {
  const auto refusal = place.file ? std::nullopt : std::optional(place.problem);
  auto graph = PipeWireGraph::connect(kAudioGraphDeadline, {place.file, refusal});
  return graph ? std::make_shared<DesktopAudio>(DesktopAudio{std::move(graph)}) : nullptr;
}

ChangeRecordPlace changeRecordPlace() {
  const std::filesystem::path directory = SingleInstance::lockDirectory(UserDirectories());
  if (auto problem = privateDirectoryProblem(directory)) {
    return {std::nullopt, "no private directory to record its changes in (" + *problem + ")"};
  }
  return {directory / "forced-device.json", {}};
}

std::optional<std::string> putBackLeftovers(DesktopAudio& audio) {
  if (!audio.graph->hasLeftovers()) {
    return std::nullopt;
  }
  const bool damaged = audio.graph->leftoversDamaged();
  if (!audio.graph->restore()) {
    return std::nullopt;
  }
  if (damaged) {
    return "the record of what an earlier run changed on the output is damaged: let go of the "
           "clock's forced rate, left the sample formats as they are";
  }
  return std::string(
      "put back the output's sample format and rate that an earlier run left forced");
}

std::string noAudioGraphProblem() {
  auto directory = processEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
  if (!directory) {
    directory = processEnvironmentVariable("XDG_RUNTIME_DIR");
  }
  return "no PipeWire answers in this session (looked for its socket in " +
         directory.value_or("the runtime directory, which is not set") + ")";
}

std::shared_ptr<SongFiles> makeSongFiles() {
  return std::make_shared<SongFiles>(std::make_shared<TagLibAudioFileReader>());
}

std::shared_ptr<SystemLog> makeSystemLog() {
  auto standardError = std::make_shared<StderrSystemLog>();
  if (JournaldSystemLog::isAvailable()) {
    return std::make_shared<JournaldSystemLog>(standardError);
  }
  return standardError;
}

std::string systemLogDescription() {
  return std::string("log to ") + (JournaldSystemLog::isAvailable() ? "journald" : "stderr");
}

std::optional<std::string> followedPlayerSetting(const DefaultsStore& defaults) {
  return textSetting(defaults, kPlayerSetting);
}

bool namesTrack(const PlayerInfoNotification& info) {
  return info.userInfo &&
         (info.userInfo->contains("PersistentID") || info.userInfo->contains("Name"));
}

std::optional<std::string> locationOf(const PlayerInfoNotification& info) {
  if (!info.userInfo) {
    return std::nullopt;
  }
  const auto found = info.userInfo->find("Location");
  const auto* path =
      found != info.userInfo->end() ? std::get_if<std::string>(&found->second) : nullptr;
  return path != nullptr ? std::optional(*path) : std::nullopt;
}

std::string addDesktopOutput(SelectedPlatform& selected, const DesktopAudio& audio,
                             std::shared_ptr<SongFiles> songFiles) {
  // The real device and the desktop's players: nothing is simulated, nothing a demo.
  Platform& platform = selected.platform;
  platform.logStore = std::make_shared<NullLogStore>();  // no decoder log to read
  platform.audioFileReader = std::make_shared<TagLibAudioFileReader>();
  addFilePlayer(platform, std::move(songFiles), selected);
  selected.playDemo = [] {};
  selected.releaseDevice = [graph = audio.graph] { graph->restore(); };
  return "audio on PipeWire (" + defaultSinkText(*audio.graph) + ")";
}

namespace {

/// Where reports are made as a listener of the project is kept between runs: an anonymous
/// user of a real project, and one made up for the emulator.
std::pair<std::filesystem::path, std::filesystem::path> signInFiles() {
  const std::filesystem::path stateDirectory = UserDirectories().stateHome() / "quorvane";
  return {stateDirectory / "firebase-sign-in.json",
          stateDirectory / "firebase-emulator-listener.json"};
}

}  // namespace

std::vector<std::string> sharingDescription(const DefaultsStore& defaults) {
  const FirestoreConfig firestore = FirestoreConfig::fromEnvironment(&defaults);
  if (!firestore.isEnabled()) {
    return {"shared database: off (no Firestore project set)"};
  }
  const auto [signInFile, emulatorFile] = signInFiles();
  const auto session = SignInSession::load(firestore.usesEmulator() ? emulatorFile : signInFile,
                                           firestore.projectId);
  return {"shared database: the Firestore project " + firestore.projectId +
              (firestore.usesEmulator() ? " on the emulator at " + *firestore.emulatorHost : ""),
          !session ? "listener: not signed in yet (at the first report or look-up)"
          : session->listenerId.empty()
              ? "listener: signed in, its id not recorded yet (at the next sign-in)"
              : "listener: " + session->listenerId};
}

std::string addUserState(SelectedPlatform& selected) {
  Platform& platform = selected.platform;
  const std::filesystem::path settingsDirectory = JsonFileDefaultsStore::defaultDirectory();
  auto defaults = std::make_shared<JsonFileDefaultsStore>(settingsDirectory, platform.systemLog,
                                                          platform.scheduler->utility());
  defaults->watchForChanges();  // `quorvane defaults write` beside the running program
  platform.defaults = defaults;
  selected.descriptions.push_back("settings in " + homeRelative(settingsDirectory));
  platform.switchLog = std::make_shared<JsonLinesSwitchLog>(JsonLinesSwitchLog::defaultDirectory(),
                                                            platform.systemLog);
  FirestoreConfig firestore = FirestoreConfig::fromEnvironment(platform.defaults.get());
  const auto [signInFile, emulatorFile] = signInFiles();
  if (!firestore.isEnabled()) {
    // Sharing off: no listener is kept.
    SignInSession::remove(signInFile);
    SignInSession::remove(emulatorFile);
    return "no shared database";
  }
  if (firestore.usesEmulator()) {
    firestore.credentials = std::make_shared<EmulatorSignIn>(firestore.projectId, emulatorFile);
  } else {
    firestore.credentials =
        std::make_shared<AnonymousSignIn>(firestore.projectId, firestore.apiKey, signInFile,
                                          platform.httpTransport, platform.systemLog);
  }
  platform.documentDatabase = std::make_shared<FirestoreDocumentDatabase>(
      firestore, platform.scheduler->main(), platform.httpTransport);
  return firestore.usesEmulator()
             ? "shared database on the Firestore emulator at " + *firestore.emulatorHost
             : "shared database in Firestore project " + firestore.projectId;
}

std::string addDesktopPlayer(SelectedPlatform& selected, const DesktopAudio& audio,
                             const std::optional<std::string>& wanted) {
  Platform& platform = selected.platform;
  auto [mpris, text] =
      followDesktopPlayer(platform, wanted ? wanted : followedPlayerSetting(*platform.defaults));
  platform.musicApp = mpris ? std::shared_ptr<MusicApp>(mpris) : std::make_shared<AbsentMusicApp>();
  // The device switched is the one the followed player's music reaches.
  const DeviceSettings settings(platform.defaults);
  auto hardware = std::make_shared<GraphAudioHardware>(
      audio.graph, GraphAudioHardware::Options{
                       .player =
                           [player = std::weak_ptr(mpris)] {
                             const auto app = player.lock();
                             return app ? app->playerOrigin() : std::nullopt;
                           },
                       .respectAllowedRates = settings.respectAllowedRates(),
                   });
  selected.companions.push_back(followAllowedRatesChoice(platform, hardware));
  hardware->holdRunningRate();
  platform.audioHardware = std::move(hardware);
  if (mpris) {
    addPlayerReadings(platform, mpris, audio.graph);
    selected.companions.push_back(watchBitPerfect(platform, mpris, audio.graph));
    platform.doctor =
        std::make_shared<GraphDoctorSource>(audio.graph, [player = std::weak_ptr(mpris)] {
          GraphDoctor::Facts facts;
          if (const auto app = player.lock()) {
            facts.playerName = app->followedPlayer();
            facts.player = app->playerOrigin();
          }
          return facts;
        });
  }
  return text;
}

}  // namespace quorvane
