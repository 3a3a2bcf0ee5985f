#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ports/console.hpp"
#include "ports/music_player.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/repeating_timer.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// Wraps the application music player for in-app playback. It mirrors the player's status,
/// current queue entry, playback time and the current song's duration into observable
/// properties, and decides when a track has ended or the player has moved on to another
/// song by itself, announcing each on an event stream. It plays nothing itself: the
/// transition engine and the playback coordinator drive `player()` directly.
///
/// Every handler runs on the main executor: the two change notices are received there and
/// the playback-time timer ticks there, so they never overlap. The one exception is
/// `hasNotifiedTrackEnd`, which the transition engine clears from the task pool.
class MusicPlayerService : public std::enable_shared_from_this<MusicPlayerService> {
 public:
  /// How often the playback time is polled.
  static constexpr Duration kPlaybackTimeInterval = std::chrono::milliseconds(500);

  /// Builds the service on the main executor: subscribes to the player's change notices,
  /// starts the timer, then reads the authorisation status.
  static std::shared_ptr<MusicPlayerService> create(std::shared_ptr<MusicPlayer> player,
                                                    Scheduler& scheduler,
                                                    std::shared_ptr<Console> console);
  ~MusicPlayerService();
  MusicPlayerService(const MusicPlayerService&) = delete;
  MusicPlayerService& operator=(const MusicPlayerService&) = delete;

  /// The system player; never replaced.
  [[nodiscard]] MusicPlayer& player() const { return *player_; }

  [[nodiscard]] const ObservableProperty<bool>& isPlaying() const { return isPlaying_; }
  [[nodiscard]] const ObservableProperty<bool>& isPaused() const { return isPaused_; }
  [[nodiscard]] const ObservableProperty<std::optional<MusicQueueEntry>>& currentEntry() const {
    return currentEntry_;
  }
  /// Seconds, as last polled.
  [[nodiscard]] const ObservableProperty<double>& playbackTime() const { return playbackTime_; }
  /// Seconds; 0 when the current song has none.
  [[nodiscard]] const ObservableProperty<double>& duration() const { return duration_; }
  /// Written by the playback coordinator too.
  [[nodiscard]] ObservableProperty<MusicAuthorizationStatus>& authorizationStatus() {
    return authorizationStatus_;
  }
  [[nodiscard]] const ObservableProperty<MusicAuthorizationStatus>& authorizationStatus() const {
    return authorizationStatus_;
  }

  /// Every status change.
  [[nodiscard]] const EventStream<MusicPlaybackStatus>& playbackStatePublisher() const {
    return playbackStatePublisher_;
  }
  /// Every new current entry.
  [[nodiscard]] const EventStream<std::optional<MusicQueueEntry>>& nowPlayingPublisher() const {
    return nowPlayingPublisher_;
  }
  /// A track has ended (the same end may be announced twice).
  [[nodiscard]] const EventStream<std::monostate>& trackEndedPublisher() const {
    return trackEndedPublisher_;
  }
  /// The player moved on to another song by itself.
  [[nodiscard]] const EventStream<std::optional<Song>>& trackChangedPublisher() const {
    return trackChangedPublisher_;
  }

  /// The id of the last song seen as the current entry.
  [[nodiscard]] std::optional<std::string> lastTrackId() const { return lastTrackId_; }
  [[nodiscard]] bool isTrackEndExpected() const { return isTrackEndExpected_; }

  /// True from the moment the timer announces an end until a new track is seen starting
  /// or the transition engine clears it before replacing the queue.
  [[nodiscard]] bool hasNotifiedTrackEnd() const {
    return hasNotifiedTrackEnd_.load(std::memory_order_acquire);
  }
  /// Safe from any thread (the transition engine clears it from the task pool).
  void setHasNotifiedTrackEnd(bool value) {
    hasNotifiedTrackEnd_.store(value, std::memory_order_release);
  }

 private:
  MusicPlayerService(std::shared_ptr<MusicPlayer> player, Scheduler& scheduler,
                     std::shared_ptr<Console> console);

  void setupObservers();
  void startPlaybackTimeTimer();
  void handlePlaybackStateChange();
  void handleQueueChange();
  void updatePlaybackTime();

  /// Sets `hasNotifiedTrackEnd` if it is clear, in one step; true when this call set it.
  bool claimTrackEnd();
  /// The announcement of a timer-detected end.
  void sendTimerTrackEnd();
  void log(const std::string& text) const;

  std::shared_ptr<MusicPlayer> player_;
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;

  ObservableProperty<bool> isPlaying_{false};
  ObservableProperty<bool> isPaused_{false};
  ObservableProperty<std::optional<MusicQueueEntry>> currentEntry_{std::nullopt};
  ObservableProperty<double> playbackTime_{0};
  ObservableProperty<double> duration_{0};
  ObservableProperty<MusicAuthorizationStatus> authorizationStatus_{
      MusicAuthorizationStatus::notDetermined};
  EventStream<MusicPlaybackStatus> playbackStatePublisher_;
  EventStream<std::optional<MusicQueueEntry>> nowPlayingPublisher_;
  EventStream<std::monostate> trackEndedPublisher_;
  EventStream<std::optional<Song>> trackChangedPublisher_;
  Cancellables cancellables_;
  std::unique_ptr<RepeatingTimer> playbackTimeTimer_;
  /// Touched on the main executor only.
  std::optional<std::string> lastTrackId_;
  /// Kept for the record; nothing reads or writes it.
  bool isTrackEndExpected_ = false;
  /// Atomic because the transition engine clears it from the task pool while the timer
  /// tests and sets it on the main executor. The timer's test-and-set is a single
  /// compare-exchange, so a clear is never lost between the timer's test and its set: a
  /// clear made after the set (a new queue) wins, one made before it leaves the flag clear
  /// for the timer to claim. No other state rides on the flag, so acquire/release suffices.
  std::atomic<bool> hasNotifiedTrackEnd_{false};
};

}  // namespace quorvane
