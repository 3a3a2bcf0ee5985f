/*
 * Finds, in one snapshot of the graph, the player's stream and the device its sound ends at:
 * `outputDevice` takes the stream from `streamOf` and follows its first sink through
 * `deviceBehind`. The pointers returned borrow from the snapshot's vectors, so they must not
 * outlive or survive a change to them.
 */
#include "adapters/linux/pipewire/audio_graph.hpp"

#include <set>

namespace quorvane {

const GraphSink* GraphState::sinkWithId(std::uint32_t id) const {
  const auto found = std::find_if(sinks.begin(), sinks.end(),
                                  [id](const GraphSink& sink) { return sink.id == id; });
  return found != sinks.end() ? &*found : nullptr;
}

const GraphSink* GraphState::deviceBehind(const GraphSink& sink) const {
  std::set<std::uint32_t> passed;
  const GraphSink* current = &sink;
  while (!current->isDevice()) {
    // Follows the first link only. If sink 40 forwards to 41 and 41 back to 40, the second insert
    // of 40 fails and the loop ends with none.
    if (current->forwardsTo.empty() || !passed.insert(current->id).second) {
      return nullptr;
    }
    current = sinkWithId(current->forwardsTo.front());
    if (current == nullptr) {
      return nullptr;
    }
  }
  return current;
}

bool GraphState::isPlayers(const GraphStream& stream, const PlayerOrigin& player) const {
  return isPlayersStream(stream.processId, stream.flatpakApp, processes, player);
}

bool GraphState::carriesPlayersMix(const GraphStream& stream, const PlayerOrigin& player) const {
  return stream.format && quorvane::carriesPlayersMix(
                              streamOrigin(stream.processId, stream.flatpakApp, processes, player),
                              stream.format->rate, defaultRate);
}

const GraphStream* GraphState::streamOf(const PlayerOrigin& player) const {
  for (const auto& stream : streams) {
    // `outputDevice` relies on the sink check when it takes the front of `sinkIds`.
    if (stream.format && !stream.sinkIds.empty() && !stream.carriesSink &&
        isPlayers(stream, player)) {
      return &stream;
    }
  }
  return nullptr;
}

const GraphSink* GraphState::outputDevice(const std::optional<PlayerOrigin>& player) const {
  if (const GraphStream* stream = player ? streamOf(*player) : nullptr) {
    if (const GraphSink* sink = sinkWithId(stream->sinkIds.front())) {
      if (const GraphSink* device = deviceBehind(*sink)) {
        return device;
      }
    }
  }
  // Reached also when the player's stream leads to no device.
  const GraphSink* sink = defaultSink();
  return sink != nullptr ? deviceBehind(*sink) : nullptr;
}

}  // namespace quorvane
