/*
 * Turns the audio graph's states into dated readings of the followed player's output rate and into
 * its stops and resumptions. Every state the graph reports is compared with the one kept before,
 * and the differences go into two queues bounded by age and count. Queries ask who the player is,
 * then filter those queues by process, so changes are kept for any program and the player may be
 * chosen afterwards. One mutex guards the state shared by the graph's callback and the queries;
 * the private helpers that touch it expect the lock to be held already and must not take it again.
 */
#include "adapters/linux/pipewire/player_stream_readings.hpp"

#include <utility>

namespace quorvane {

PlayerStreamReadings::PlayerStreamReadings(std::shared_ptr<AudioGraph> graph, PlayerLookup player,
                                           std::function<Clock::time_point()> now)
    : graph_(std::move(graph)), player_(std::move(player)), now_(std::move(now)) {
  // A stream already open here counts as its process's first format, dated now and not when it
  // opened.
  graphChanged(graph_->state());
  graphChanges_ = graph_->observe([this](const GraphState& state) { graphChanged(state); });
}

void PlayerStreamReadings::graphChanged(const GraphState& state) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  std::map<std::uint32_t, GraphStream> current;
  for (const GraphStream& stream : state.streams) {
    current.emplace(stream.id, stream);
    const auto known = streams_.find(stream.id);
    // The process is compared too: a stream first seen with process 0 is skipped, then looked at
    // afresh once its process is known.
    const bool seenAsIs = known != streams_.end() && known->second.format == stream.format &&
                          known->second.processId == stream.processId;
    if (seenAsIs || !stream.format || stream.processId == 0) {
      continue;
    }
    // A stream that a process opens again at the format its last one had (the next track at
    // the same rate, or a player that puts everything out at one rate) changed nothing.
    const auto last = lastFormats_.find(stream.processId);
    // Must be settled before rememberFormat, which overwrites the entry `last` points to and may
    // erase it. A process going from 44100 to 48000 records a change; closing and reopening at
    // 48000 records none.
    const bool changed = last == lastFormats_.end() || last->second != *stream.format;
    rememberFormat(stream.processId, *stream.format);
    if (changed) {
      changes_.push_back(
          Change{now, stream.processId, stream.flatpakApp, *stream.format, state.defaultRate});
    }
  }
  streams_ = std::move(current);
  processes_ = state.processes;
  defaultRate_ = state.defaultRate;
  noteRunning(state, now);
  while (!changes_.empty() &&
         (changes_.size() > kKeptChanges || changes_.front().date < now - kKeptFor)) {
    changes_.pop_front();
  }
}

void PlayerStreamReadings::noteRunning(const GraphState& state, Clock::time_point now) {
  std::map<std::int64_t, RunningChange> running;
  for (const GraphStream& stream : state.streams) {
    if (stream.processId == 0) {
      continue;
    }
    // Heard only while the sink it plays to runs too: a sink suspended to take a new sample
    // format is silent, whatever the stream does.
    const GraphSink* sink =
        stream.sinkIds.empty() ? nullptr : state.sinkWithId(stream.sinkIds.front());
    const bool heard = stream.running && (sink == nullptr || sink->running);
    // A new entry starts as not running, so the flag ends up true if any of the process's streams
    // is heard.
    auto& process = running[stream.processId];
    process = {now, stream.processId, stream.flatpakApp, process.running || heard};
  }
  // A process whose streams all went has stopped too.
  for (const auto& [process, was] : running_) {
    if (was.running && !running.contains(process)) {
      running[process] = {now, process, was.flatpakApp, false};
    }
  }
  for (const auto& [process, change] : running) {
    const auto was = running_.find(process);
    // A process first seen silent records nothing, as there was no earlier run to stop.
    if ((was == running_.end() && change.running) ||
        (was != running_.end() && was->second.running != change.running)) {
      runningChanges_.push_back(change);
    }
  }
  // Dropped only after the comparison above, which needs the stopped entries. A later start then
  // finds no entry and is recorded as new.
  std::erase_if(running, [](const auto& entry) { return !entry.second.running; });
  running_ = std::move(running);
  while (!runningChanges_.empty() &&
         (runningChanges_.size() > kKeptChanges || runningChanges_.front().date < now - kKeptFor)) {
    runningChanges_.pop_front();
  }
}

StreamActivity PlayerStreamReadings::activitySince(Clock::time_point since) {
  const auto player = player_();
  if (!player) {
    return {};
  }
  std::lock_guard lock(mutex_);
  StreamActivity activity;
  for (const RunningChange& change : runningChanges_) {
    if (change.date < since || !isPlayers(change.processId, change.flatpakApp, *player)) {
      continue;
    }
    // Oldest first: with a start at 10:01, a stop at 10:02 and a start at 10:03, this gives
    // stopped 10:02 and resumed 10:03. The first start is passed over because no stop precedes it.
    if (!activity.stopped && !change.running) {
      activity.stopped = change.date;
    } else if (activity.stopped && change.running) {
      activity.resumed = change.date;
      break;
    }
  }
  return activity;
}

bool PlayerStreamReadings::isPlayers(std::int64_t process, const std::string& flatpakApp,
                                     const PlayerOrigin& player) const {
  // Uses the latest process table, even for changes recorded under an earlier one.
  return streamOrigin(process, flatpakApp, processes_, player) != StreamOrigin::other;
}

std::vector<PlaybackReading> PlayerStreamReadings::readings(
    const std::optional<std::string>& /*location*/, Clock::time_point since,
    Clock::time_point until) {
  const auto player = player_();
  if (!player) {
    return {};
  }
  std::lock_guard lock(mutex_);
  std::vector<PlaybackReading> found;
  for (const Change& change : changes_) {
    if (tellsTrack(change.processId, change.flatpakApp, change.format, change.defaultRate,
                   *player) &&
        change.date >= since && change.date <= until) {
      found.push_back(readingOf(change.date, change.format, false));
    }
  }
  // Not bound by `since`: a stream that took its format long ago still counts, dated `until`. One
  // that changed inside the window appears twice.
  for (const auto& [id, stream] : streams_) {
    if (stream.format &&
        tellsTrack(stream.processId, stream.flatpakApp, *stream.format, defaultRate_, *player)) {
      found.push_back(readingOf(until, *stream.format, true));
    }
  }
  return found;
}

bool PlayerStreamReadings::tellsTrack(std::int64_t process, const std::string& flatpakApp,
                                      const GraphFormat& format, std::uint32_t defaultRate,
                                      const PlayerOrigin& player) const {
  return isPlayers(process, flatpakApp, player) &&
         !carriesPlayersMix(streamOrigin(process, flatpakApp, processes_, player), format.rate,
                            defaultRate);
}

void PlayerStreamReadings::rememberFormat(std::int64_t process, const GraphFormat& format) {
  // Only a new process joins the queue, so each stands there once and keeps its place when its
  // format changes. The 65th process pushes out the one first seen earliest, whose next differing
  // or new stream counts as a first format again.
  if (lastFormats_.insert_or_assign(process, format).second) {
    processOrder_.push_back(process);
  }
  while (lastFormats_.size() > kKeptProcesses) {
    lastFormats_.erase(processOrder_.front());
    processOrder_.pop_front();
  }
}

PlaybackReading PlayerStreamReadings::readingOf(Clock::time_point date, const GraphFormat& format,
                                                bool standing) {
  // The stream's sample format is the decoder's choice, not the track's: it teaches the rate
  // alone (and a float stream tells no integer depth at all).
  const std::int64_t bits = format.sample.isFloat ? 0 : format.sample.bits;
  return PlaybackReading{.date = date,
                         .sampleRate = static_cast<double>(format.rate),
                         .bitDepth = bits,
                         .source = "PipeWire",
                         .origin = PlaybackReading::Origin::outputStream,
                         .standing = standing,
                         .tellsDepth = false};
}

}  // namespace quorvane
