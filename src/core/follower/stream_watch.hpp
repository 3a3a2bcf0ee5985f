#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/playback_reading_source.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Where a track's own change of the player's stream may lie.
struct StreamWindow {
  /// When the track's change was heard.
  std::chrono::system_clock::time_point changeTime;
  /// When the change to the track before it was heard, where there was one.
  std::optional<std::chrono::system_clock::time_point> previousChange;
};

/// How long before a track's change was heard its stream may have changed for it: players
/// open the new track's stream while its tags are still settling.
inline constexpr Duration kStreamChangeLead = std::chrono::milliseconds(500);

/// The change of the player's stream that tells a track's rate, out of the stream's readings:
/// the latest change of a plausible format dated from `kStreamChangeLead` before the track's
/// change, though never before the previous track's change (that change is the previous
/// track's stream opening), up to `now`. A standing reading is no change: it may still be the
/// previous track's format. None where the stream did not change with the track.
std::optional<PlaybackReading> streamChangeFor(const std::vector<PlaybackReading>& readings,
                                               const StreamWindow& window,
                                               std::chrono::system_clock::time_point now);

/// Watches the followed player's output stream for one track, on the user-initiated queue:
/// until the stream changes for the track (see streamChangeFor), or the track has played long
/// enough without a change to tell it has none (its stream, reopened or not, stays as it
/// was), or the track is no longer current. A player that is not playing (started paused,
/// waiting for the user) is waited for, up to `kLongestWatch`. Its outcome is told once, on
/// the main executor.
class StreamWatch : public std::enable_shared_from_this<StreamWatch> {
 public:
  static constexpr Duration kPollInterval = std::chrono::milliseconds(20);
  /// How long the track plays with its stream unchanged before the watch ends with nothing:
  /// a player reopens its stream for a new track within a few hundred milliseconds.
  static constexpr Duration kPlayingToTell = std::chrono::seconds(1);
  /// The longest a watch lasts, however long the player waits to play.
  static constexpr Duration kLongestWatch = std::chrono::seconds(60);

  struct Outcome {
    /// The stream changed for the track, to `reading`.
    std::function<void(const PlaybackReading& reading)> changed;
    /// The track played on (or the watch's time ran out) with no change of its stream.
    std::function<void()> toldNothing;
  };
  struct Watched {
    /// The track's local file, where it is one.
    std::optional<std::string> location;
    StreamWindow window;
    /// Whether the track is still the current one; asked on the user-initiated queue.
    std::function<bool()> stillCurrent;
  };

  /// `playing` tells, on the user-initiated queue, whether the player plays now.
  static std::shared_ptr<StreamWatch> start(Scheduler& scheduler,
                                            std::shared_ptr<PlaybackReadingSource> stream,
                                            std::function<bool()> playing, Watched watched,
                                            Outcome outcome);
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  /// Ends the watch: its outcome is not told.
  void stop() { stopped_.store(true); }

 private:
  StreamWatch(Scheduler& scheduler, std::shared_ptr<PlaybackReadingSource> stream,
              std::function<bool()> playing, Watched watched, Outcome outcome);
  /// One look at the stream, on the user-initiated queue.
  void look();
  void tell(std::function<void()> told);

  Scheduler& scheduler_;
  std::shared_ptr<PlaybackReadingSource> stream_;
  std::function<bool()> playing_;
  Watched watched_;
  Outcome outcome_;
  std::chrono::system_clock::time_point started_;
  /// How long the player played while watched; on the user-initiated queue, one look at a
  /// time.
  Duration played_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace quorvane
