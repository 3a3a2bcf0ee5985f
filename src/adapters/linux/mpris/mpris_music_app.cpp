/*
 * Presents one MPRIS player on the session bus as the music application, with work split over
 * three places. The watch and the player calls live on the bus thread, track changes are handed to
 * the intake on the main executor, and file and socket reads go to the utility queue. Listener
 * callbacks store the followed player's name, owner and process in `followed_` under its mutex,
 * where the getters and waits read them from other threads. A command reads the owner there first,
 * then posts its call to the bus thread, and the answer comes back through a callback. Callbacks
 * capture shared state rather than the app itself.
 */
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

/// The player's method that a command without arguments calls.
const char* methodOf(PlayerCommand command) {
  // Reached only from the default branch of send(), so the commands with a case of their own there
  // never arrive here; whatever is left and not named below becomes "Play".
  switch (command) {
    case PlayerCommand::previousTrack:
      return "Previous";
    case PlayerCommand::playPause:
      return "PlayPause";
    case PlayerCommand::nextTrack:
      return "Next";
    default:
      return "Play";
  }
}

}  // namespace

std::shared_ptr<MprisMusicApp> MprisMusicApp::connect(Scheduler& scheduler, Options options,
                                                      std::string& error) {
  auto bus = BusThread::open(error);
  if (!bus) {
    return nullptr;
  }
  // Copied out before `options` is moved from: the constructor keeps the other options but not
  // this one, which only start() needs.
  auto wanted = options.wantedPlayer;
  std::shared_ptr<MprisMusicApp> app(
      new MprisMusicApp(scheduler, std::move(bus), std::move(options)));
  app->start(std::move(wanted));
  return app;
}

// `intake_` captures `observers_` in its initializer, so `observers_` must stay declared before it
// in the class. The capture is a shared pointer, which lets the intake deliver without reaching
// through the app.
MprisMusicApp::MprisMusicApp(Scheduler& scheduler, std::unique_ptr<BusThread> bus, Options options)
    : scheduler_(scheduler),
      intake_(std::make_shared<MprisTrackIntake>(scheduler.main(),
                                                 [observers = observers_](UserInfo info) {
                                                   observers->deliver(
                                                       PlayerInfoNotification{std::move(info)});
                                                 })),
      mpvSocket_(std::move(options.mpvSocket)),
      fileReader_(std::move(options.fileReader)),
      log_(std::move(options.log)),
      bus_(std::move(bus)) {
  // onBus() dereferences the commands without a check, so the pointer is filled from construction
  // on, even before a connection has been attached.
  onBus_->commands = std::make_shared<MprisCommands>(*bus_);
}

MprisMusicApp::~MprisMusicApp() {
  // The watch and the commands go on their own thread, before the thread ends; calls still
  // on their way are answered as failed as the connection closes.
  bus_->post([onBus = std::move(onBus_)](sd_bus* /*bus*/) {
    // Both are reset by name because the connection handlers made in start() share this OnBus:
    // letting go of one reference would not release what it holds.
    onBus->watch.reset();
    onBus->commands.reset();
  });
  // Has to follow the post above, which needs the thread still there to take the work.
  bus_.reset();
}

void MprisMusicApp::start(std::optional<std::string> wantedPlayer) {
  // Runs once for the first connection and again for each restored one, so it keeps its own copies
  // of the wanted player and the listener. It holds `onBus_` by shared pointer and only the thread
  // by reference.
  const auto attach = [onBus = onBus_, wantedPlayer = std::move(wantedPlayer),
                       listener = watchListener(), &thread = *bus_](sd_bus* bus) {
    onBus->watch = std::make_shared<MprisPlayerWatch>(wantedPlayer, listener);
    onBus->commands = std::make_shared<MprisCommands>(thread);
    onBus->watch->start(bus);
    onBus->commands->start(bus);
  };
  // A connection that goes takes its player and its calls with it: the player is followed
  // again as the bus comes back.
  const auto lost = [onBus = onBus_, listener = watchListener(), log = log_,
                     &thread = *bus_](const std::string& why) {
    onBus->watch.reset();
    // Replaced rather than cleared, since work posted while the bus is away still dereferences the
    // commands.
    onBus->commands = std::make_shared<MprisCommands>(thread);
    // Empties the stored name and owner and zeroes the process, so from here on send() answers
    // most commands with kNotRunningError instead of posting a call.
    listener.playerChanged(std::nullopt, "");
    if (log) {
      Logger(log, "MprisMusicApp")
          .error("Lost the session bus (" + why +
                 "): no player is followed until it is back, tried again at growing intervals");
    }
  };
  const auto restored = [attach, log = log_](sd_bus* bus) {
    attach(bus);
    if (log) {
      Logger(log, "MprisMusicApp").info("Connected to the session bus again");
    }
  };
  bus_->post([attach, lost, restored, &thread = *bus_](sd_bus* bus) {
    // Registered on the bus thread ahead of attach(), so both handlers are in place when the watch
    // and the commands start.
    thread.watchConnection({lost, restored});
    attach(bus);
  });
}

MprisPlayerWatch::Listener MprisMusicApp::watchListener() {
  // The bus thread only copies and posts on; the intake runs on the main executor.
  Executor& main = scheduler_.main();
  // Weak, so that a listener still held on the bus thread does not keep the intake alive; a task
  // that reaches the main executor after the intake is gone does nothing.
  std::weak_ptr<MprisTrackIntake> intake = intake_;
  return MprisPlayerWatch::Listener{
      .playerChanged =
          [followed = followed_, &main, intake](const std::optional<std::string>& name,
                                                const std::string& owner) {
            {
              std::lock_guard lock(followed->mutex);
              followed->name = name;
              followed->owner = owner;
              // Zero stands for "not known" in all the getters and waits. The old `flatpakApp` may
              // stay, because playerOrigin() checks the process first and processKnown clears the
              // text when it sets a new one.
              followed->processId = 0;
            }
            // Notified after the lock's scope ends, so a woken waiter need not block on the mutex
            // again.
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
              // The process id may arrive after the player has changed. If the owner was ":1.42"
              // when asked and is ":1.57" now, the id belongs to the former player and is dropped.
              if (followed->owner == owner) {
                followed->processId = processId;
                followed->flatpakApp.clear();
              }
            }
            followed->changed.notify_all();
            // Its sandbox is read from a file: off the bus thread.
            utility.post([followed, owner, processId] {
              // The file is read without the lock, so getters are not held up meanwhile and
              // playerOrigin() gives an empty sandbox until this is done. Owner and process are
              // both compared again afterwards, as either may have changed during the read.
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
            // Owner and process stay as they are, so calls addressed to the owner are not affected
            // by the new name.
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
              // `cutSaid` is shared by the copies of this listener, including those handed to the
              // watch of a later connection, so a reconnect does not repeat the message. It is
              // touched only in tasks on the main executor and needs no lock.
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

// Returns at once when a player is already followed, and none when the limit passes first. Not for
// the bus thread: the name is set there, so waiting on it would only use up the limit.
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

bool MprisMusicApp::followsMpv() const {
  const auto player = followedPlayer();
  // mpv, or one of several mpv instances ("org.mpris.MediaPlayer2.mpv.instance123").
  const std::string mpv = "org.mpris.MediaPlayer2.mpv";
  // The dot is part of the test: "org.mpris.MediaPlayer2.mpv.instance123" matches, while a player
  // called "org.mpris.MediaPlayer2.mpvx" does not.
  return player && (*player == mpv || player->starts_with(mpv + "."));
}

void MprisMusicApp::onBus(std::function<void(MprisCommands&)> work) {
  // The commands are looked up when the work runs, not when it is posted, so work queued across a
  // reconnect uses the new connection's commands.
  bus_->post([onBus = onBus_, work = std::move(work)](sd_bus* /*bus*/) { work(*onBus->commands); });
}

void MprisMusicApp::lookUpNextTrack(std::function<void(std::optional<NextTrack>)> answer) {
  const std::string owner = followedOwner();
  // Here the answer is given on the caller's own thread, before this method returns.
  if (owner.empty()) {
    answer(std::nullopt);
    return;
  }
  // mpv's playlist and the files' tags are read off the bus thread: a socket and a file.
  const auto mpvSocket = followsMpv() ? mpvSocket_ : std::nullopt;
  // The socket is left out unless mpv is followed, which makes nextInMpvPlaylist() give up at
  // once; another player's next track is thus never taken from mpv's playlist.
  onBus([owner, mpvSocket, reader = fileReader_, &utility = scheduler_.utility(),
         answer = std::move(answer)](MprisCommands& commands) {
    commands.nextInTrackList(
        owner, [mpvSocket, reader, &utility, answer](const std::optional<MprisTrack>& listed) {
          utility.post([listed, mpvSocket, reader, answer] {
            // The playlist is tried both when the player lists no next track and when the listed
            // one has no identity.
            if (auto next = listed ? fromTrackList(*listed, reader) : std::nullopt) {
              answer(std::move(next));
              return;
            }
            answer(nextInMpvPlaylist(mpvSocket, reader));
          });
        });
  });
}

std::optional<MprisMusicApp::NextTrack> MprisMusicApp::fromTrackList(
    const MprisTrack& listed, const std::shared_ptr<AudioFileReader>& fileReader) {
  const auto identity = listed.identity();
  if (!identity) {
    return std::nullopt;
  }
  const auto path = listed.localPath();
  std::string title = listed.title.value_or("");
  // Without a title, a local file goes by its file name: "/music/a/song.flac" becomes "song.flac".
  if (title.empty() && path) {
    title = std::filesystem::path(*path).filename().string();
  }
  // A local file is shared under its own tags' key, as when it plays.
  const auto file = path && fileReader ? fileReader->read(*path) : std::nullopt;
  return NextTrack{
      *identity, title, listed.album.value_or(""),
      listed.artists.empty() ? "" : listed.artists.front(),
      file && !file->sharedKey.empty() ? file->sharedKey : listed.sharedKey().value_or("")};
}

std::optional<MprisMusicApp::NextTrack> MprisMusicApp::nextInMpvPlaylist(
    const std::optional<std::filesystem::path>& mpvSocket,
    const std::shared_ptr<AudioFileReader>& fileReader) {
  if (!mpvSocket || !fileReader) {
    return std::nullopt;
  }
  const auto file = MpvIpcClient(*mpvSocket).nextFile();
  const auto info = file ? fileReader->read(*file) : std::nullopt;
  if (!info) {
    return std::nullopt;
  }
  // The identity comes from the path alone, so missing tags do not prevent an answer; an empty
  // title falls back to the file name.
  return NextTrack{fileIdentity(file->string()),
                   info->title.empty() ? file->filename().string() : info->title, info->album,
                   info->artist, info->sharedKey};
}

// Returns true whatever the lookup finds; an unknown next track is told through `answer`. The key
// is the unsigned identity read as signed, so values from 2^63 up turn negative:
// 18446744073709551615 gives "-1".
bool MprisMusicApp::askNextTrack(NextTrackAnswerHandler answer) {
  lookUpNextTrack([answer = std::move(answer)](const std::optional<NextTrack>& next) {
    if (!next) {
      answer(std::nullopt);
      return;
    }
    // The key its notification carries: the identity, as a signed persistent id.
    answer(NextTrackInfo{
        .key = std::to_string(static_cast<std::int64_t>(next->identity)),
        .sharedKey = next->sharedId.empty() ? std::nullopt : std::optional(next->sharedId),
        .title = next->title,
        .album = next->album,
        .artist = next->artist});
  });
  return true;
}

bool MprisMusicApp::askPosition(PositionAnswer answer) {
  const std::string owner = followedOwner();
  if (owner.empty()) {
    answer(std::nullopt);
    return true;
  }
  onBus([owner, answer = std::move(answer)](MprisCommands& commands) {
    commands.position(owner, [answer](std::optional<std::int64_t> microseconds) {
      answer(microseconds ? std::optional(std::chrono::microseconds(*microseconds)) : std::nullopt);
    });
  });
  return true;
}

void MprisMusicApp::send(PlayerCommand command, CommandAnswer answer) {
  // Calling an empty std::function throws, so a missing answer is replaced by one that does
  // nothing.
  if (!answer) {
    answer = [](const ScriptResult& /*result*/) {};
  }
  // Both next-track commands come before the owner check below, as lookUpNextTrack() makes its
  // own. With no player followed, this one answers empty text and the next one kNoNextTrackError,
  // not kNotRunningError.
  if (command == PlayerCommand::nextTrackIdAndName) {
    lookUpNextTrack([answer = std::move(answer)](const std::optional<NextTrack>& next) {
      // As the script answers any failure: no text.
      answer(text(next ? identityHex(next->identity) + "|" + next->title : ""));
    });
    return;
  }
  if (command == PlayerCommand::nextTrackIdAlbumAndArtist) {
    lookUpNextTrack([answer = std::move(answer)](const std::optional<NextTrack>& next) {
      answer(next ? text(identityHex(next->identity) + "|" + next->album + "|" + next->artist)
                  : failure(kNoNextTrackError, "the next track is not known"));
    });
    return;
  }
  const std::string owner = followedOwner();
  if (owner.empty()) {
    answer(failure(kNotRunningError, "no music player is followed"));
    return;
  }
  const auto done = [answer](const std::optional<std::string>& problem) {
    answer(problem ? failure(kCallFailedError, *problem) : ScriptResult{});
  };
  switch (command) {
    case PlayerCommand::pauseAndRewind:
      onBus([owner, done](MprisCommands& commands) { commands.pauseAndRewind(owner, done); });
      return;
    case PlayerCommand::restartTrack:
      // True for players other than mpv, and decided now, from the player followed at the time of
      // the command.
      onBus([owner, done, stopKeepsQueue = !followsMpv()](MprisCommands& commands) {
        commands.restart(owner, stopKeepsQueue, done);
      });
      return;
    case PlayerCommand::permissionProbe:
      onBus([owner, answer](MprisCommands& commands) {
        // A title that cannot be had is answered as empty text, not as a failure.
        commands.title(owner, [answer](const std::optional<std::string>& title) {
          answer(text(title.value_or("")));
        });
      });
      return;
    default:
      onBus([owner, method = methodOf(command), done](MprisCommands& commands) {
        commands.call(owner, method, done);
      });
      return;
  }
}

}  // namespace quorvane
