#include "adapters/linux/mpris/mpris_music_app.hpp"

#include <utility>

#include "adapters/linux/mpris/bus_thread.hpp"
#include "adapters/linux/mpris/mpris_commands.hpp"
#include "adapters/linux/mpris/mpris_messages.hpp"
#include "adapters/linux/mpris/mpris_player_watch.hpp"
#include "adapters/linux/mpris/mpris_track_intake.hpp"
#include "adapters/linux/mpris/mpv_ipc_client.hpp"
#include "ports/logger.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

ScriptResult failure(std::int64_t number, std::string message) {
  return ScriptResult{.created = true,
                      .text = std::nullopt,
                      .error = ScriptResult::Error{number, std::move(message)}};
}

ScriptResult text(std::string value) {
  return ScriptResult{.created = true, .text = std::move(value), .error = std::nullopt};
}

}  // namespace

std::shared_ptr<MprisMusicApp> MprisMusicApp::connect(Scheduler& scheduler, Options options,
                                                      std::string& error) {
  auto bus = BusThread::open(error);
  if (!bus) {
    return nullptr;
  }
  auto wanted = options.wantedPlayer;
  std::shared_ptr<MprisMusicApp> app(
      new MprisMusicApp(scheduler, std::move(bus), std::move(options)));
  app->start(std::move(wanted));
  return app;
}

MprisMusicApp::MprisMusicApp(Scheduler& scheduler, std::unique_ptr<BusThread> bus, Options options)
    : scheduler_(scheduler),
      intake_(std::make_shared<MprisTrackIntake>(scheduler.main(),
                                                 [observers = observers_](UserInfo info) {
                                                   observers->deliver(
                                                       PlayerInfoNotification{std::move(info)});
                                                 })),
      commands_(std::make_unique<MprisCommands>()),
      mpvSocket_(std::move(options.mpvSocket)),
      fileReader_(std::move(options.fileReader)),
      log_(std::move(options.log)),
      bus_(std::move(bus)) {}

MprisMusicApp::~MprisMusicApp() {
  // The watch goes on its own thread, before the thread ends.
  bus_->post([watch = std::move(watch_)](sd_bus* /*bus*/) mutable { watch.reset(); });
  bus_.reset();
}

void MprisMusicApp::start(std::optional<std::string> wantedPlayer) {
  // The bus thread only copies and posts on; the intake runs on the main executor.
  Executor& main = scheduler_.main();
  std::weak_ptr<MprisTrackIntake> intake = intake_;
  MprisPlayerWatch::Listener listener{
      .playerChanged =
          [followed = followed_, &main, intake](const std::optional<std::string>& name,
                                                const std::string& owner) {
            {
              std::lock_guard lock(followed->mutex);
              followed->name = name;
              followed->owner = owner;
              followed->processId = 0;
            }
            followed->changed.notify_all();
            main.post([intake] {
              if (auto strong = intake.lock()) {
                strong->playerChanged();
              }
            });
          },
      .processKnown =
          [followed = followed_, &utility = scheduler_.utility()](const std::string& owner,
                                                                  std::int64_t processId) {
            {
              std::lock_guard lock(followed->mutex);
              if (followed->owner == owner) {
                followed->processId = processId;
                followed->flatpakApp.clear();
              }
            }
            followed->changed.notify_all();
            // Its sandbox is read from a file: off the bus thread.
            utility.post([followed, owner, processId] {
              const auto facts = readProcessFacts(processId);
              std::lock_guard lock(followed->mutex);
              if (facts && followed->owner == owner && followed->processId == processId) {
                followed->flatpakApp = facts->flatpakApp;
              }
            });
          },
      .playerRenamed =
          [followed = followed_](const std::string& name) {
            std::lock_guard lock(followed->mutex);
            followed->name = name;
          },
      .propertiesChanged =
          [&main, intake, cutSaid = std::make_shared<bool>(false),
           log = log_](const mpris::PlayerProperties& properties) {
            main.post([intake, properties, cutSaid, log] {
              const auto strong = intake.lock();
              if (!strong) {
                return;
              }
              if (properties.metadata && properties.metadata->cutAtIntake && !*cutSaid && log) {
                *cutSaid = true;  // once: a player that sends it sends it with every track
                Logger(log, "MprisMusicApp")
                    .info("A player's track texts were longer than " +
                          std::to_string(mpris::kLongestText) + " bytes (or named more than " +
                          std::to_string(mpris::kMostArtists) + " artists): cut there");
              }
              if (properties.status) {
                strong->statusChanged(*properties.status);
              }
              if (properties.metadata) {
                strong->metadataChanged(*properties.metadata);
              }
            });
          },
  };
  watch_ = std::make_shared<MprisPlayerWatch>(std::move(wantedPlayer), std::move(listener));
  bus_->post([watch = watch_](sd_bus* bus) { watch->start(bus); });
}

Subscription MprisMusicApp::observePlayerInfo(NotificationHandler handler) {
  return observers_->add(std::move(handler));
}

std::optional<std::string> MprisMusicApp::followedPlayer() const {
  std::lock_guard lock(followed_->mutex);
  return followed_->name;
}

std::optional<std::int64_t> MprisMusicApp::playerProcess() const {
  std::lock_guard lock(followed_->mutex);
  if (followed_->processId == 0) {
    return std::nullopt;
  }
  return followed_->processId;
}

std::optional<PlayerOrigin> MprisMusicApp::playerOrigin() const {
  std::lock_guard lock(followed_->mutex);
  if (followed_->processId == 0) {
    return std::nullopt;
  }
  return PlayerOrigin{followed_->processId, followed_->flatpakApp};
}

std::optional<std::string> MprisMusicApp::waitForPlayer(std::chrono::milliseconds limit) const {
  std::unique_lock lock(followed_->mutex);
  followed_->changed.wait_for(lock, limit, [this] { return followed_->name.has_value(); });
  return followed_->name;
}

std::optional<std::int64_t> MprisMusicApp::waitForPlayerProcess(
    std::chrono::milliseconds limit) const {
  std::unique_lock lock(followed_->mutex);
  followed_->changed.wait_for(lock, limit, [this] { return followed_->processId != 0; });
  return followed_->processId != 0 ? std::optional(followed_->processId) : std::nullopt;
}

std::string MprisMusicApp::followedOwner() const {
  std::lock_guard lock(followed_->mutex);
  return followed_->owner;
}

ScriptResult MprisMusicApp::callPlayer(const char* method) {
  const std::string owner = followedOwner();
  if (owner.empty()) {
    return failure(kNotRunningError, "no music player is followed");
  }
  if (auto problem = commands_->call(owner, method)) {
    return failure(kCallFailedError, *problem);
  }
  return ScriptResult{};
}

bool MprisMusicApp::followsMpv() const {
  const auto player = followedPlayer();
  // mpv, or one of several mpv instances ("org.mpris.MediaPlayer2.mpv.instance123").
  const std::string mpv = "org.mpris.MediaPlayer2.mpv";
  return player && (*player == mpv || player->starts_with(mpv + "."));
}

std::optional<MprisMusicApp::NextTrack> MprisMusicApp::nextTrack() const {
  const std::string owner = followedOwner();
  if (owner.empty()) {
    return std::nullopt;
  }
  const auto listed = commands_->nextInTrackList(owner);
  const auto identity = listed ? listed->identity() : std::nullopt;
  if (!identity) {
    return nextInMpvPlaylist();
  }
  const auto path = listed->localPath();
  std::string title = listed->title.value_or("");
  if (title.empty() && path) {
    title = std::filesystem::path(*path).filename().string();
  }
  return NextTrack{*identity, title, listed->album.value_or(""),
                   listed->artists.empty() ? "" : listed->artists.front()};
}

std::optional<MprisMusicApp::NextTrack> MprisMusicApp::nextInMpvPlaylist() const {
  if (!mpvSocket_ || !fileReader_ || !followsMpv()) {
    return std::nullopt;
  }
  const auto file = MpvIpcClient(*mpvSocket_).nextFile();
  const auto info = file ? fileReader_->read(*file) : std::nullopt;
  if (!info) {
    return std::nullopt;
  }
  return NextTrack{fileIdentity(file->string()),
                   info->title.empty() ? file->filename().string() : info->title, info->album,
                   info->artist};
}

ScriptResult MprisMusicApp::runScript(std::string_view source) {
  if (source == MusicScripts::kPauseAndRewind) {
    const std::string owner = followedOwner();
    if (owner.empty()) {
      return failure(kNotRunningError, "no music player is followed");
    }
    if (auto problem = commands_->pauseAndRewind(owner)) {
      return failure(kCallFailedError, *problem);
    }
    return ScriptResult{};
  }
  if (source == MusicScripts::kResume) {
    return callPlayer("Play");
  }
  if (source == MusicScripts::kPlayPause) {
    return callPlayer("PlayPause");
  }
  if (source == MusicScripts::kNextTrack) {
    return callPlayer("Next");
  }
  if (source == MusicScripts::kPreviousTrack) {
    return callPlayer("Previous");
  }
  if (source == MusicScripts::kPermissionProbe) {
    const std::string owner = followedOwner();
    if (owner.empty()) {
      return failure(kNotRunningError, "no music player is followed");
    }
    return text(commands_->title(owner).value_or(""));
  }
  if (source == MusicScripts::kNextTrackIdAndName) {
    const auto next = nextTrack();
    if (!next) {
      return text("");  // as the script answers any failure
    }
    return text(identityHex(next->identity) + "|" + next->title);
  }
  if (source == MusicScripts::kNextTrackIdAlbumAndArtist) {
    const auto next = nextTrack();
    if (!next) {
      return failure(kNoNextTrackError, "the next track is not known");
    }
    return text(identityHex(next->identity) + "|" + next->album + "|" + next->artist);
  }
  return ScriptResult{.created = false, .text = std::nullopt, .error = std::nullopt};
}

}  // namespace quorvane
