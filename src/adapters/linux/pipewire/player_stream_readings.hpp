#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "ports/playback_reading_source.hpp"

namespace quorvane {

/// The player's own output stream as a source of readings: the rate and sample format it
/// negotiated with the graph, for any player and also for tracks that are not files. Keeps
/// the streams' format changes of the last minutes, so that a reading is dated when the
/// stream took the format: a change is a process's stream at another format than its last
/// stream had, or its first stream; a stream opened again at the format the last one had is
/// none. The stream's format at the time of asking counts as one more, standing reading. Its
/// readings teach a rate, never a depth (the sample format is the decoder's choice).
class PlayerStreamReadings final : public PlaybackReadingSource {
 public:
  using Clock = std::chrono::system_clock;

  static constexpr std::size_t kKeptChanges = 256;
  /// The processes whose last stream format is kept.
  static constexpr std::size_t kKeptProcesses = 64;
  static constexpr auto kKeptFor = std::chrono::minutes(10);

  PlayerStreamReadings(std::shared_ptr<AudioGraph> graph, PlayerLookup player,
                       std::function<Clock::time_point()> now);

  [[nodiscard]] std::vector<PlaybackReading> readings(const std::optional<std::string>& location,
                                                      Clock::time_point since,
                                                      Clock::time_point until) override;
  /// When the player's streams (any of its process's) last ran and ran again, as the graph
  /// showed them stop and start: a stream runs to the listener only while its sink runs.
  [[nodiscard]] StreamActivity activitySince(Clock::time_point since) override;

 private:
  /// A process's streams started or stopped running (one running is enough).
  struct RunningChange {
    Clock::time_point date;
    std::int64_t processId = 0;
    std::string flatpakApp;
    bool running = false;
  };
  struct Change {
    Clock::time_point date;
    /// The stream's process and sandbox, as believed then.
    std::int64_t processId = 0;
    std::string flatpakApp;
    GraphFormat format;
    /// The graph's default rate then.
    std::uint32_t defaultRate = 0;
  };

  /// Whether a stream from `process` in `flatpakApp` at `format` tells the track's format:
  /// the player's, and not its own mix.
  [[nodiscard]] bool tellsTrack(std::int64_t process, const std::string& flatpakApp,
                                const GraphFormat& format, std::uint32_t defaultRate,
                                const PlayerOrigin& player) const;

  void graphChanged(const GraphState& state);
  /// Keeps the starts and stops of each process's streams in `state`.
  void noteRunning(const GraphState& state, Clock::time_point now);
  /// Whether a stream of `process` in `flatpakApp` is the player's own.
  [[nodiscard]] bool isPlayers(std::int64_t process, const std::string& flatpakApp,
                               const PlayerOrigin& player) const;
  /// Keeps `format` as the last one of `process`'s streams.
  void rememberFormat(std::int64_t process, const GraphFormat& format);
  /// `standing`: the format as it stands when asked, not a change seen then.
  static PlaybackReading readingOf(Clock::time_point date, const GraphFormat& format,
                                   bool standing);

  std::shared_ptr<AudioGraph> graph_;
  PlayerLookup player_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  /// By stream id: its format as last seen.
  std::map<std::uint32_t, GraphStream> streams_;
  std::deque<Change> changes_;
  std::deque<RunningChange> runningChanges_;
  /// By process: whether one of its streams ran at the last change of the graph.
  std::map<std::int64_t, RunningChange> running_;
  /// By process: the format its last stream had, also once that stream went; oldest first.
  std::map<std::int64_t, GraphFormat> lastFormats_;
  std::deque<std::int64_t> processOrder_;
  /// The processes and the default rate as the graph last told them.
  ProcessTable processes_;
  std::uint32_t defaultRate_ = 0;
  /// Last: ends first, before the state it feeds.
  Subscription graphChanges_;
};

}  // namespace quorvane
