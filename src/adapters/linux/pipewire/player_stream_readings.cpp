/*
 * Derives playback readings for a player from the streams in the audio graph. Each graph state
 * passes through graphChanged, which logs new or altered streams as dated changes and replaces the
 * snapshot of current streams, processes and default rate. readings() then combines logged changes
 * within the requested window with the streams still present, keeping those that tellsTrack
 * accepts. One mutex guards the log and the snapshot, as states and queries may come from
 * different threads.
 */
#include "adapters/linux/pipewire/player_stream_readings.hpp"

#include <utility>

namespace quorvane {

PlayerStreamReadings::PlayerStreamReadings(std::shared_ptr<AudioGraph> graph, PlayerLookup player,
                                           std::function<Clock::time_point()> now)
    : graph_(std::move(graph)), player_(std::move(player)), now_(std::move(now)) {
  // Streams already present at construction go through the same path and are logged with the
  // current time as their date.
  graphChanged(graph_->state());
  graphChanges_ = graph_->observe([this](const GraphState& state) { graphChanged(state); });
}

void PlayerStreamReadings::graphChanged(const GraphState& state) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  std::map<std::uint32_t, GraphStream> current;
  for (const GraphStream& stream : state.streams) {
    const auto known = streams_.find(stream.id);
    // A stream first seen without a format or process is stored but not logged; once the missing
    // part arrives it differs from the stored copy and is logged then. An id that vanished and
    // returns counts as new.
    const bool isNew = known == streams_.end() || known->second.format != stream.format ||
                       known->second.processId != stream.processId;
    if (isNew && stream.format && stream.processId != 0) {
      changes_.push_back(
          Change{now, stream.processId, stream.flatpakApp, *stream.format, state.defaultRate});
    }
    current.emplace(stream.id, stream);
  }
  streams_ = std::move(current);
  processes_ = state.processes;
  defaultRate_ = state.defaultRate;
  // The oldest entries sit at the front, so trimming stops at the first one that is within both
  // limits. It runs only when a graph state arrives.
  while (!changes_.empty() &&
         (changes_.size() > kKeptChanges || changes_.front().date < now - kKeptFor)) {
    changes_.pop_front();
  }
}

std::vector<PlaybackReading> PlayerStreamReadings::readings(
    const std::optional<std::string>& /*location*/, Clock::time_point since,
    Clock::time_point until) {
  // The player is looked up before the lock is taken, so a slow lookup does not hold up
  // graphChanged.
  const auto player = player_();
  if (!player) {
    return {};
  }
  std::lock_guard lock(mutex_);
  std::vector<PlaybackReading> found;
  // A logged change is judged with the default rate of its own moment, but with the latest process
  // list.
  for (const Change& change : changes_) {
    if (tellsTrack(change.processId, change.flatpakApp, change.format, change.defaultRate,
                   *player) &&
        change.date >= since && change.date <= until) {
      found.push_back(readingOf(change.date, change.format, false));
    }
  }
  // Running streams are dated `until` and marked standing. One that changed inside the window
  // therefore yields two readings, the change and the standing one.
  for (const auto& [id, stream] : streams_) {
    if (stream.format &&
        tellsTrack(stream.processId, stream.flatpakApp, *stream.format, defaultRate_, *player)) {
      found.push_back(readingOf(until, *stream.format, true));
    }
  }
  return found;
}

// Reads processes_, so the caller must hold mutex_.
bool PlayerStreamReadings::tellsTrack(std::int64_t process, const std::string& flatpakApp,
                                      const GraphFormat& format, std::uint32_t defaultRate,
                                      const PlayerOrigin& player) const {
  const StreamOrigin origin = streamOrigin(process, flatpakApp, processes_, player);
  return origin != StreamOrigin::other && !carriesPlayersMix(origin, format.rate, defaultRate);
}

// A float stream at 44100 Hz gives rate 44100 and depth 0, while a 24-bit integer stream keeps 24.
PlaybackReading PlayerStreamReadings::readingOf(Clock::time_point date, const GraphFormat& format,
                                                bool standing) {
  // A float stream is the decoder's choice, not the track's: its depth says nothing.
  const std::int64_t bits = format.sample.isFloat ? 0 : format.sample.bits;
  return PlaybackReading{.date = date,
                         .sampleRate = static_cast<double>(format.rate),
                         .bitDepth = bits,
                         .source = "PipeWire",
                         .authoritative = false,
                         .standing = standing};
}

}  // namespace quorvane
