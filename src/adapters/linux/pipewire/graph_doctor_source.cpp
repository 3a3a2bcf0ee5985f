#include "adapters/linux/pipewire/graph_doctor_source.hpp"

#include <utility>

#include "support/process_environment.hpp"

namespace quorvane {

GraphDoctorSource::GraphDoctorSource(std::shared_ptr<PipeWireGraph> graph, FactsLookup facts)
    : graph_(std::move(graph)), facts_(std::move(facts)) {}

DoctorReport GraphDoctorSource::examine(const KnownTrackFormat& track) {
  GraphDoctor::Facts facts = facts_ ? facts_() : GraphDoctor::Facts{};
  if (facts.trackRate == 0) {
    facts.trackRate = static_cast<std::uint32_t>(track.sampleRate);
    facts.trackBits = track.bitDepth;
  }
  // The record a running Quorvane keeps of what it forced: its clock is not someone else's.
  facts.rateForcedByQuorvane = graph_->recordedForcedRate();
  // PipeWire and WirePlumber read the user's files where XDG_CONFIG_HOME points, if it does.
  if (const auto home = processEnvironmentVariable("XDG_CONFIG_HOME");
      home && home->starts_with('/')) {
    facts.configHome = *home;
  }
  return GraphDoctor::examine(graph_->state(), facts);
}

}  // namespace quorvane
