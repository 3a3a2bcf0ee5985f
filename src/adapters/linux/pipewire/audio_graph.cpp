/*
 * Answers questions about a graph snapshot by following ids between its sinks and streams.
 * `wayFrom` walks from one sink towards a device, `deviceBehind` keeps only a device at its end,
 * and `outputDevice` starts that walk at the player's stream, then at the default sink. The
 * returned pointers lead into the snapshot's own vectors, so they hold only while it lives and
 * those stay unchanged.
 */
#include "adapters/linux/pipewire/audio_graph.hpp"

#include <set>

namespace quorvane {

const GraphSink* GraphState::sinkWithId(std::uint32_t id) const {
  const auto found = std::find_if(sinks.begin(), sinks.end(),
                                  [id](const GraphSink& sink) { return sink.id == id; });
  return found != sinks.end() ? &*found : nullptr;
}

std::vector<const GraphSink*> GraphState::wayFrom(const GraphSink& sink) const {
  std::vector<const GraphSink*> way{&sink};
  std::set<std::uint32_t> passed{sink.id};
  // Only the first forward of a virtual sink is followed. `passed` ends a loop: with 5 forwarding
  // to 7 and 7 back to 5, the way is 5, 7, and since 7 is virtual `deviceBehind` gives null.
  while (!way.back()->isDevice() && !way.back()->forwardsTo.empty()) {
    const GraphSink* next = sinkWithId(way.back()->forwardsTo.front());
    if (next == nullptr || !passed.insert(next->id).second) {
      break;
    }
    way.push_back(next);
  }
  return way;
}

const GraphSink* GraphState::deviceBehind(const GraphSink& sink) const {
  const GraphSink* last = wayFrom(sink).back();
  return last->isDevice() ? last : nullptr;
}

std::vector<const GraphStream*> GraphState::otherMusicInto(
    const std::vector<const GraphSink*>& way, const std::optional<PlayerOrigin>& player) const {
  const auto onTheWay = [&way](std::uint32_t id) {
    return std::any_of(way.begin(), way.end(),
                       [id](const GraphSink* sink) { return sink->id == id; });
  };
  std::vector<const GraphStream*> others;
  for (const GraphStream& stream : streams) {
    // A paused stream adds nothing; one that carries a virtual sink of the way on carries
    // the way's own music.
    const bool carriesTheWay = stream.carriesSink && onTheWay(*stream.carriesSink);
    // Without a `player`, no stream is exempt as the player's own. A stream linked to several
    // sinks of the way counts once.
    if (stream.running && !carriesTheWay && !(player && isPlayers(stream, *player)) &&
        std::any_of(stream.sinkIds.begin(), stream.sinkIds.end(), onTheWay)) {
      others.push_back(&stream);
    }
  }
  return others;
}

bool GraphState::isPlayers(const GraphStream& stream, const PlayerOrigin& player) const {
  return isPlayersStream(stream.processId, stream.flatpakApp, processes, player);
}

bool GraphState::carriesPlayersMix(const GraphStream& stream, const PlayerOrigin& player) const {
  // The format is tested first because its rate is read next; a stream without one yields false.
  return stream.format && quorvane::carriesPlayersMix(
                              streamOrigin(stream.processId, stream.flatpakApp, processes, player),
                              stream.format->rate, defaultRate);
}

const GraphStream* GraphState::streamOf(const PlayerOrigin& player) const {
  for (const auto& stream : streams) {
    // The check for a linked sink is what lets `outputDevice` take `sinkIds.front()`.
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
  const GraphSink* sink = defaultSink();
  return sink != nullptr ? deviceBehind(*sink) : nullptr;
}

}  // namespace quorvane
