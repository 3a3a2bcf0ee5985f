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

const GraphStream* GraphState::streamOf(std::int64_t player) const {
  if (player == 0) {
    return nullptr;
  }
  for (const auto& stream : streams) {
    if (stream.processId == player && stream.format && !stream.sinkIds.empty() &&
        !stream.carriesSink) {
      return &stream;
    }
  }
  return nullptr;
}

const GraphSink* GraphState::outputDevice(std::optional<std::int64_t> player) const {
  if (const GraphStream* stream = player ? streamOf(*player) : nullptr) {
    if (const GraphSink* sink = sinkWithId(stream->sinkIds.front())) {
      if (const GraphSink* device = deviceBehind(*sink)) {
        return device;
      }
    }
  }
  const GraphSink* sink = defaultSink();
  return sink != nullptr ? deviceBehind(*sink) : nullptr;
}

}  // namespace quorvane
