#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/linux/mpris/mpris_player_watch.hpp"
#include "adapters/linux/mpris/mpris_track.hpp"
#include "ports/audio_file_reader.hpp"
#include "ports/music_app.hpp"
#include "ports/system_log.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscriber_list.hpp"
#include "support/process_facts.hpp"

namespace quorvane {

class BusThread;
class MprisCommands;
class MprisTrackIntake;

/// The music application of a Linux desktop: an MPRIS player on the session bus, the one
/// named or else the one that plays (see MprisPlayerWatch). Its track changes reach the
/// observers as "playerInfo" notifications on the main executor (see MprisTrackIntake);
/// the commands become the player's methods, called without waiting from the bus thread,
/// which answers them.
class MprisMusicApp final : public MusicApp {
 public:
  /// Error numbers of the commands: no player is followed; the player refused or failed.
  static constexpr std::int64_t kNotRunningError = -600;
  static constexpr std::int64_t kCallFailedError = -10000;
  /// What the next-track commands answer where the next track cannot be known.
  static constexpr std::int64_t kNoNextTrackError = -1728;

  struct Options {
    /// The player to follow ("mpv", "org.mpris.MediaPlayer2.mpv"); none for any.
    std::optional<std::string> wantedPlayer;
    /// mpv's JSON IPC socket, where its playlist tells the next track; none where unknown.
    std::optional<std::filesystem::path> mpvSocket;
    /// Reads the tags of the next track's file; none where it is not read.
    std::shared_ptr<AudioFileReader> fileReader;
    /// Where the adapter says what it had to cut; none to say nothing.
    std::shared_ptr<SystemLog> log;
  };

  /// Watches the session bus for the player; none, with the reason in `error`, where there
  /// is no session bus.
  static std::shared_ptr<MprisMusicApp> connect(Scheduler& scheduler, Options options,
                                                std::string& error);
  ~MprisMusicApp() override;
  MprisMusicApp(const MprisMusicApp&) = delete;
  MprisMusicApp& operator=(const MprisMusicApp&) = delete;

  Subscription observePlayerInfo(NotificationHandler handler) override;
  void send(PlayerCommand command, CommandAnswer answer) override;
  /// From the player's track list where it offers one, else from mpv's playlist and the
  /// file's own tags: one lookup.
  bool askNextTrack(NextTrackAnswerHandler answer) override;
  /// The player's `Position`.
  bool askPosition(PositionAnswer answer) override;

  /// The bus name of the player followed now; none when none is.
  [[nodiscard]] std::optional<std::string> followedPlayer() const;
  /// Whether the player followed now is mpv.
  [[nodiscard]] bool followsMpv() const;
  /// The process of the player followed now; none when none is, or the bus does not tell.
  [[nodiscard]] std::optional<std::int64_t> playerProcess() const;
  /// The process of the player followed now with its sandbox, as far as read; none when none
  /// is followed, or the bus does not tell.
  [[nodiscard]] std::optional<PlayerOrigin> playerOrigin() const;
  /// The player followed, once there is one, waiting for `limit` at most.
  std::optional<std::string> waitForPlayer(std::chrono::milliseconds limit) const;
  /// The followed player's process, once the bus told it, waiting for `limit` at most.
  std::optional<std::int64_t> waitForPlayerProcess(std::chrono::milliseconds limit) const;

 private:
  /// What the bus thread learns, read from other threads.
  struct Followed {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::optional<std::string> name;
    std::string owner;
    std::int64_t processId = 0;
    /// The Flatpak application of its process, read a moment after the process is known.
    std::string flatpakApp;
  };

  MprisMusicApp(Scheduler& scheduler, std::unique_ptr<BusThread> bus, Options options);
  /// The next track: its identity (as its notification will carry it) and its tags.
  struct NextTrack {
    std::uint64_t identity;
    std::string title;
    std::string album;
    std::string artist;
    /// Its shared key (SharedTrackKey); empty where it has none.
    std::string sharedId;
  };
  /// From the player's track list where it offers one, else from mpv's playlist and the
  /// file's own tags; answered on the bus thread or the utility queue.
  void lookUpNextTrack(std::function<void(std::optional<NextTrack>)> answer);
  static std::optional<NextTrack> fromTrackList(const MprisTrack& listed,
                                                const std::shared_ptr<AudioFileReader>& fileReader);
  static std::optional<NextTrack> nextInMpvPlaylist(
      const std::optional<std::filesystem::path>& mpvSocket,
      const std::shared_ptr<AudioFileReader>& fileReader);
  /// What the bus thread alone touches: the watch of the player and the commands, both made
  /// anew for each connection to the bus.
  struct OnBus {
    std::shared_ptr<MprisPlayerWatch> watch;
    std::shared_ptr<MprisCommands> commands;
  };
  /// Runs `work` with the commands of the connection of the moment, on the bus thread.
  void onBus(std::function<void(MprisCommands&)> work);
  void start(std::optional<std::string> wantedPlayer);
  /// What the watch tells, handed on: the followed player to `followed_`, the rest to the
  /// intake on the main executor.
  [[nodiscard]] MprisPlayerWatch::Listener watchListener();
  [[nodiscard]] std::string followedOwner() const;

  Scheduler& scheduler_;
  std::shared_ptr<SubscriberList<PlayerInfoNotification>> observers_ =
      std::make_shared<SubscriberList<PlayerInfoNotification>>();
  std::shared_ptr<Followed> followed_ = std::make_shared<Followed>();
  /// On the main executor.
  std::shared_ptr<MprisTrackIntake> intake_;
  std::optional<std::filesystem::path> mpvSocket_;
  std::shared_ptr<AudioFileReader> fileReader_;
  std::shared_ptr<SystemLog> log_;
  std::unique_ptr<BusThread> bus_;
  /// Touched on the bus thread only.
  std::shared_ptr<OnBus> onBus_ = std::make_shared<OnBus>();
};

}  // namespace quorvane
