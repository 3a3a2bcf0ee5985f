#include "adapters/linux/pipewire/graph_doctor_source.hpp"

#include <utility>

#include "support/user_directories.hpp"

namespace quorvane {

GraphDoctorSource::GraphDoctorSource(std::shared_ptr<PipeWireGraph> graph, FactsLookup facts)
    : graph_(std::move(graph)), facts_(std::move(facts)) {}

DoctorReport GraphDoctorSource::examine(const KnownTrackFormat& track) {
  GraphDoctor::Facts facts = facts_ ? facts_() : GraphDoctor::Facts{};
  if (facts.trackRate == 0) {
    facts.knowTrack(track);
  }
  // The record a running Quorvane keeps of what it forced: its clock is not someone else's.
  facts.rateForcedByQuorvane = graph_->recordedForcedRate();
  // PipeWire and WirePlumber read the user's files where XDG_CONFIG_HOME points, if it does.
  facts.configHome = UserDirectories().configHome().string();
  return GraphDoctor::examine(graph_->state(), facts);
}

}  // namespace quorvane
