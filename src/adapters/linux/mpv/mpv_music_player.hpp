#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/logger.hpp"
#include "ports/music_player.hpp"
#include "ports/song_file_lookup.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscriber_list.hpp"

struct mpv_handle;

namespace quorvane {

struct MpvLibrary;

/// The in-app player on libmpv: one mpv instance in the process, audio only, playing the
/// queue's songs from their files (see SongFileLookup). mpv's events are read on a thread of this
/// player's own, which only copies them and posts them to the main executor; there the
/// change notices go out and the state changes, under a lock that readers on any thread
/// share. Nothing waits on mpv: commands and properties go to it asynchronously, in order,
/// and its time comes with its events. A change's notice goes out once the change is made,
/// so that a reader the notice wakes on another executor never finds the old values. A song
/// that ends moves the queue on to the next one, as a real player does; after the last, the
/// player stops with the entry kept. Create it with `create`; mpv itself (and its library)
/// starts with the first load, or with `start`.
class MpvMusicPlayer final : public MusicPlayer,
                             public std::enable_shared_from_this<MpvMusicPlayer> {
 public:
  struct Options {
    /// mpv's audio output: "pipewire" on a desktop, "null" where nothing is to be heard.
    std::string audioOutput = "pipewire";
    /// Hears why mpv could not start, when a load started it.
    std::shared_ptr<SystemLog> log;
  };

  static std::shared_ptr<MpvMusicPlayer> create(Scheduler& scheduler,
                                                std::shared_ptr<SongFileLookup> songs,
                                                Options options);
  /// Starts mpv now, unless it runs already; false, with the reason in `error`, where it
  /// cannot. On the main executor, as the transport.
  bool start(std::string& error);
  ~MpvMusicPlayer() override;
  MpvMusicPlayer(const MpvMusicPlayer&) = delete;
  MpvMusicPlayer& operator=(const MpvMusicPlayer&) = delete;

  // MusicPlayer
  [[nodiscard]] MusicPlaybackStatus playbackStatus() const override;
  [[nodiscard]] double playbackTime() const override;
  [[nodiscard]] std::optional<MusicQueueEntry> currentEntry() const override;
  void replaceQueue(std::vector<Song> songs) override;
  Task<void> prepareToPlay() override;
  Task<void> play() override;
  void pause() override;
  void stop() override;
  [[nodiscard]] Publisher<std::monostate> stateWillChange() const override;
  [[nodiscard]] Publisher<std::monostate> queueWillChange() const override;
  [[nodiscard]] MusicAuthorizationStatus authorizationStatus() const override;
  Task<Song> withAudioVariants(Song song) override;

 private:
  /// What the event thread copies out of one of mpv's events.
  struct Event {
    enum class Kind { started, loaded, ended, failed, refused, time } kind = Kind::started;
    std::int64_t entry = 0;
    double time = 0;
  };

  MpvMusicPlayer(Scheduler& scheduler, std::shared_ptr<SongFileLookup> songs, Options options);
  void readEvents();
  /// On the main executor.
  void handle(const Event& event);
  void songEnded();
  /// Loads the current entry's file paused; the load's end completes `loading`.
  void load(const std::shared_ptr<OneShotContinuation<void>>& loading);
  /// Sets the status (and the time, where given), then sends the state notice.
  void changeStatus(MusicPlaybackStatus status, std::optional<double> time = std::nullopt);
  /// Sends a command without waiting for mpv (its reply comes as an event with `reply`).
  bool command(const std::vector<std::string>& arguments, std::uint64_t reply = 0);
  void setPaused(bool paused);

  Scheduler& scheduler_;
  std::shared_ptr<SongFileLookup> songs_;
  Options options_;
  Logger logger_;
  /// Set once by `start`, before the event thread begins.
  const MpvLibrary* library_ = nullptr;
  mpv_handle* mpv_ = nullptr;
  std::atomic<bool> stopping_ = false;
  std::thread events_;
  std::shared_ptr<SubscriberList<std::monostate>> stateObservers_ =
      std::make_shared<SubscriberList<std::monostate>>();
  std::shared_ptr<SubscriberList<std::monostate>> queueObservers_ =
      std::make_shared<SubscriberList<std::monostate>>();

  mutable std::mutex mutex_;
  MusicPlaybackStatus status_ = MusicPlaybackStatus::stopped;
  std::vector<Song> queue_;
  std::size_t index_ = 0;
  std::uint64_t nextEntryId_ = 0;
  std::string entryId_;
  double time_ = 0;
  /// The current entry is loaded and ready to play.
  bool prepared_ = false;
  /// mpv's id of the file loaded last; its events are the ones that count.
  std::int64_t loadedEntry_ = -1;
  /// The load under way, completed by its file's load or failure.
  std::shared_ptr<OneShotContinuation<void>> loading_;
};

}  // namespace quorvane
