/*
 * Gives the terminal commands their real services: the context holds functions that open the
 * settings, the output devices and the switch log only when they are called. An output session
 * joins the audio graph with a run loop of its own, driven through `serve()`. To judge the
 * followed player it connects over MPRIS, waits for the player's name and process, serves the loop
 * briefly to learn the track, and weighs the graph's state together with what the file's header
 * says.
 */
#include "app/wiring/command_sessions.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "adapters/console/stderr_system_log.hpp"
#include "adapters/console/stdio_console.hpp"
#include "adapters/console/threaded_run_loop.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/linux/history/json_lines_switch_log.hpp"
#include "adapters/linux/mpris/mpris_music_app.hpp"
#include "adapters/linux/pipewire/bit_perfect_verdict.hpp"
#include "adapters/linux/pipewire/graph_audio_hardware.hpp"
#include "adapters/linux/pipewire/graph_doctor_source.hpp"
#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "app/wiring/desktop_platform.hpp"
#include "core/settings/device_settings.hpp"

namespace quorvane {
namespace {

/// How long "status" waits at most for the followed player to name its track.
constexpr auto kTrackDeadline = std::chrono::milliseconds(500);

/// The real output devices for a terminal command: the audio graph on a loop of its own.
class AudioGraphOutputSession final : public OutputDeviceSession {
 public:
  /// `wantedPlayer` names the player to weigh; none: the one that plays.
  AudioGraphOutputSession(std::shared_ptr<PipeWireGraph> graph,
                          std::optional<std::string> changesRefused,
                          std::function<std::optional<std::string>()> wantedPlayer,
                          bool respectAllowedRates)
      : graph_(std::move(graph)),
        changesRefused_(std::move(changesRefused)),
        hardware_(std::make_shared<GraphAudioHardware>(
            graph_,
            GraphAudioHardware::Options{.player = {}, .respectAllowedRates = respectAllowedRates})),
        wantedPlayer_(std::move(wantedPlayer)) {}

  [[nodiscard]] std::shared_ptr<AudioHardware> hardware() const override { return hardware_; }
  [[nodiscard]] Scheduler& scheduler() override { return *loop_.scheduler(); }
  // Ends at the limit, or earlier when a callback on the loop calls `stopServing()`. The steady
  // clock keeps a change of the system time from stretching or cutting the wait.
  void serve(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    loop_.run([deadline] { return std::chrono::steady_clock::now() > deadline; });
  }
  void stopServing() override { loop_.quit(); }
  bool releaseRate() override { return graph_->restore(); }
  [[nodiscard]] std::optional<std::string> changesRefused() const override {
    return changesRefused_;
  }
  std::optional<PlayerVerdict> followedPlayerVerdict() override;
  std::optional<DoctorReport> doctorReport() override;

 private:
  /// The MPRIS player a run would follow, where one plays, and its current track's header.
  struct FollowedPlayer {
    std::string name;
    PlayerOrigin origin;
    // None also when the player named no track within `kTrackDeadline`.
    std::optional<AudioFileInfo> track;
  };
  std::optional<FollowedPlayer> followedPlayer();
  /// The header of the file `app` plays now; none where it plays no local file.
  std::optional<AudioFileInfo> currentTrack(MprisMusicApp& app);

  // Declared first and so destroyed last, after the session has let go of the graph and the
  // hardware.
  ThreadedRunLoop loop_;
  std::shared_ptr<PipeWireGraph> graph_;
  // Why this session may not change the device, settled before the graph was connected; none when
  // there is a file to record changes in.
  std::optional<std::string> changesRefused_;
  // Initialised from `graph_`, not from the constructor's argument, which has been moved from by
  // then; `graph_` must therefore stay declared above it.
  std::shared_ptr<GraphAudioHardware> hardware_;
  // Asked on each look for a player, so the setting is not read for a command that never needs
  // one.
  std::function<std::optional<std::string>()> wantedPlayer_;
};

// Each step needs the one before it: a connection, then a player's name, then its process. If one
// is missing there is no followed player, and the track is not waited for.
auto AudioGraphOutputSession::followedPlayer() -> std::optional<FollowedPlayer> {
  std::string problem;
  auto app = MprisMusicApp::connect(scheduler(), {wantedPlayer_(), std::nullopt, nullptr, nullptr},
                                    problem);
  const auto player = app ? app->waitForPlayer(kPlayerDeadline) : std::nullopt;
  const auto process = player ? app->waitForPlayerProcess(kPlayerDeadline) : std::nullopt;
  if (!player || !process) {
    return std::nullopt;
  }
  // Facts that cannot be read do not rule the player out: it is then known by its process id
  // alone, with an empty Flatpak name.
  const auto facts = readProcessFacts(*process);
  return FollowedPlayer{
      *player, {*process, facts ? facts->flatpakApp : std::string()}, currentTrack(*app)};
}

std::optional<OutputDeviceSession::PlayerVerdict> AudioGraphOutputSession::followedPlayerVerdict() {
  const auto followed = followedPlayer();
  if (!followed) {
    // Without a player the answer is an empty verdict, not an absent one.
    return PlayerVerdict{};
  }
  // A file with a 24-bit header passes 24 on, and a track without a header passes 0. The sample
  // rate is 0 either way, so the depth is all the verdict learns of the track.
  const std::uint32_t bits = followed->track ? followed->track->bitDepth : 0;
  return PlayerVerdict{followed->name, BitPerfectVerdict::of(graph_->state(), followed->origin,
                                                             {.sampleRate = 0, .bitDepth = bits})};
}

// Without a player the facts keep their defaults and the graph is examined all the same. The
// player is looked up before the examination starts, because that lookup serves the loop.
std::optional<DoctorReport> AudioGraphOutputSession::doctorReport() {
  GraphDoctor::Facts facts;
  if (const auto followed = followedPlayer()) {
    facts.playerName = followed->name;
    facts.player = followed->origin;
    if (followed->track) {
      facts.knowTrack({followed->track->sampleRate, followed->track->bitDepth});
    }
  }
  // Capturing the local by reference holds because the source is a temporary that is used up
  // within this statement.
  return GraphDoctorSource(graph_, [&facts] { return facts; }).examine({});
}

std::optional<AudioFileInfo> AudioGraphOutputSession::currentTrack(MprisMusicApp& app) {
  std::optional<std::string> path;
  // The player's current track arrives as its first notification naming one, on this loop
  // (one that tells a change of state alone may come before it).
  const Subscription track =
      app.observePlayerInfo([this, &path](const PlayerInfoNotification& info) {
        if (namesTrack(info)) {
          // A track without a local file leaves the path empty, yet still ends the wait: the
          // player has answered.
          path = locationOf(info);
          stopServing();
        }
      });
  // The subscription and the path it writes to must both outlive this call. The full 500 ms pass
  // only when no track is named.
  serve(kTrackDeadline);
  return path ? TagLibAudioFileReader().read(*path) : std::nullopt;
}

}  // namespace

SubcommandContext makeSubcommandContext(ManualScheduler& scheduler) {
  // A command's diagnostics are for the one who typed it: they go to the terminal.
  auto systemLog = std::make_shared<StderrSystemLog>();
  // Each call opens a store of its own with the access asked for, so a command that only reads
  // never holds a writable one.
  auto openDefaults = [systemLog](SettingsAccess access) -> std::shared_ptr<DefaultsStore> {
    return std::make_shared<JsonFileDefaultsStore>(
        JsonFileDefaultsStore::defaultDirectory(), systemLog,
        access == SettingsAccess::readOnly ? JsonFileDefaultsStore::Access::readOnly
                                           : JsonFileDefaultsStore::Access::readWrite);
  };
  auto openOutput = [openDefaults](std::string& whyNot) -> std::unique_ptr<OutputDeviceSession> {
    const ChangeRecordPlace place = changeRecordPlace();
    // Having no place for the change record does not stop the session from opening: the devices
    // can still be looked at. The reason goes to the graph and to the session, which reports it
    // through `changesRefused()`.
    const auto refusal = place.file ? std::nullopt : std::optional(place.problem);
    auto graph = PipeWireGraph::connect(kAudioGraphDeadline, {place.file, refusal});
    if (!graph) {
      // A null session always comes with its reason in `whyNot`.
      whyNot = noAudioGraphProblem();
      return nullptr;
    }
    // The followed player's setting is read later, when a player is looked for; whether to respect
    // the allowed rates is read now and stays fixed for the session.
    return std::make_unique<AudioGraphOutputSession>(
        std::move(graph), refusal,
        [openDefaults] { return followedPlayerSetting(*openDefaults(SettingsAccess::readOnly)); },
        DeviceSettings(openDefaults(SettingsAccess::readOnly)).respectAllowedRates());
  };
  auto openSwitchLog = [systemLog]() -> std::shared_ptr<SwitchLog> {
    return std::make_shared<JsonLinesSwitchLog>(JsonLinesSwitchLog::defaultDirectory(), systemLog);
  };
  // `openDefaults` and the log can be moved from here because the functions made above hold copies
  // of their own.
  return SubcommandContext{std::move(openDefaults),
                           std::move(openOutput),
                           scheduler,
                           std::make_shared<StdioConsole>(stderr),
                           std::move(systemLog),
                           std::move(openSwitchLog),
                           [] { return std::chrono::system_clock::now(); },
                           sharingDescription};
}

}  // namespace quorvane
