#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "adapters/linux/mpris/mpris_track.hpp"

namespace quorvane {

class BusThread;

/// Method calls to players, made asynchronously on the bus thread: each call has a time-out
/// of its own, and its answer runs on that thread once the reply came, the time-out passed,
/// or the connection closed; nothing ever waits for a player. Made for one connection (none
/// before `start`: every call then fails at once); rewinds still under way when it goes fail
/// with it. Used and let go on the bus thread only.
class MprisCommands {
 public:
  /// The error's text when the command failed.
  using Done = std::function<void(std::optional<std::string> failure)>;
  using TitleAnswer = std::function<void(std::optional<std::string> title)>;
  using TrackAnswer = std::function<void(std::optional<MprisTrack> track)>;

  /// Made on any thread; `thread` runs a rewind's waits.
  explicit MprisCommands(BusThread& thread);
  ~MprisCommands();
  MprisCommands(const MprisCommands&) = delete;
  MprisCommands& operator=(const MprisCommands&) = delete;

  /// Works on `bus` (held until this goes), hearing the players' `Seeked`; before any command.
  void start(sd_bus* bus);

  /// Calls a method of the player interface without arguments (Play, Pause, PlayPause,
  /// Next, Previous) on `owner`.
  void call(const std::string& owner, const char* method, Done done);
  /// Pauses the player and moves it to the start of its track; done once the player reports
  /// the move (its `Seeked` signal, or a position at the start), or after a short wait.
  void pauseAndRewind(const std::string& owner, Done done);
  /// The title of the track the player has; none when it has none or did not answer.
  void title(const std::string& owner, TitleAnswer answer);
  /// Where the player is in its track; none when it did not answer.
  void position(const std::string& owner,
                std::function<void(std::optional<std::int64_t> microseconds)> answer);
  /// Plays the current track again from its start: Stop then Play where `stopKeepsQueue`
  /// (most players), else a move to the start then Play (mpv's Stop clears its playlist).
  void restart(const std::string& owner, bool stopKeepsQueue, Done done);
  /// The track after the current one in the player's track list, where it offers one (the
  /// TrackList interface); none at the end, or where it offers none.
  void nextInTrackList(const std::string& owner, const TrackAnswer& answer);

 private:
  class Rewind;
  static int onSeeked(sd_bus_message* message, void* data, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  BusThread& thread_;
  sd_bus_slot* seekedSlot_ = nullptr;
  /// The rewinds under way, told of the players' `Seeked`.
  std::vector<std::weak_ptr<Rewind>> rewinds_;
};

}  // namespace quorvane
