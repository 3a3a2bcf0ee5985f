#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/music_player.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// How long the simulated player's asynchronous operations take, in scheduler time.
struct SimulatedMusicPlayerTiming {
  Duration prepare = std::chrono::milliseconds(50);
  Duration play = std::chrono::milliseconds(10);
  Duration loadVariants = std::chrono::milliseconds(20);
};

/// The operations whose failure a test can inject.
enum class SimulatedPlayerOperation { prepareToPlay, play, loadAudioVariants };

/// How often an injected failure fires.
enum class SimulatedFailure { never, once, always };

/// A music player in memory over a catalogue of songs, playing on the scheduler's clock.
///
/// The queue's current entry plays for its song's duration (a song without one plays until
/// stopped). At its end the player moves on by itself to the next queued song, as a real
/// player does, or, after the last one, stops with its time back at 0 and the entry kept.
/// Stopping rewinds to 0; pausing keeps the time. Replacing the queue stops playing.
/// Asynchronous operations end after the delays of `SimulatedMusicPlayerTiming`, on the
/// executor of the awaiting task, and fail when a test says so.
///
/// Change notices go out before each change, outside the lock, and the change follows at
/// once on the same thread. Thread-safe. Create it with make_shared: the end-of-song timer
/// holds it weakly.
class SimulatedMusicPlayer final : public MusicPlayer,
                                   public std::enable_shared_from_this<SimulatedMusicPlayer> {
 public:
  SimulatedMusicPlayer(Scheduler& scheduler, std::vector<Song> catalogue,
                       SimulatedMusicPlayerTiming timing = {});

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

  // The test's controls
  void setAuthorizationStatus(MusicAuthorizationStatus status);
  void injectFailure(SimulatedPlayerOperation operation, SimulatedFailure failure);
  /// Moves the current entry's time to `time` seconds (within its song), playing or not.
  void seek(double time);
  /// Another program takes the audio: the status becomes interrupted, the time stays.
  void interrupt();

  // Inspection
  /// How many times `operation` was started, failed runs included.
  [[nodiscard]] std::size_t callCount(SimulatedPlayerOperation operation) const;
  [[nodiscard]] bool isPrepared() const;
  [[nodiscard]] std::vector<Song> queue() const;

 private:
  /// What a change does besides its own effect: notices to send first.
  struct Notices {
    bool state = false;
    bool queue = false;
  };

  /// The end of the current song, to post once the lock is released.
  struct EndTimer {
    Duration after{0};
    std::uint64_t generation = 0;
  };

  bool failsNow(SimulatedPlayerOperation operation);
  void changeStatus(MusicPlaybackStatus status, bool rewind);
  void songEnded(std::uint64_t playGeneration);
  void sendNotices(Notices notices) const;
  void scheduleEnd(std::optional<EndTimer> end);

  [[nodiscard]] std::optional<EndTimer> setStatusLocked(MusicPlaybackStatus status);
  [[nodiscard]] std::optional<EndTimer> armEndLocked();
  [[nodiscard]] double playbackTimeLocked() const;
  [[nodiscard]] std::optional<double> currentDurationLocked() const;

  Scheduler& scheduler_;
  const std::vector<Song> catalogue_;
  const SimulatedMusicPlayerTiming timing_;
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
  bool prepared_ = false;
  /// Seconds at `anchor_`; while playing, scheduler time since the anchor adds to it.
  double timeAtAnchor_ = 0;
  std::chrono::system_clock::time_point anchor_;
  /// Changes whenever the end-of-song timer is re-armed: a stale timer does nothing.
  std::uint64_t playGeneration_ = 0;
  MusicAuthorizationStatus authorization_ = MusicAuthorizationStatus::notDetermined;
  std::map<SimulatedPlayerOperation, SimulatedFailure> failures_;
  std::map<SimulatedPlayerOperation, std::size_t> calls_;
};

}  // namespace quorvane
