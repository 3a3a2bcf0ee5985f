#pragma once

#include <functional>
#include <memory>

#include "adapters/linux/pipewire/graph_doctor.hpp"
#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "ports/doctor_report.hpp"

namespace quorvane {

/// The doctor over the live graph: its state now, the clock rate this program's record says
/// it forced, and what `facts` tells of the followed player. Reads a file: on the task pool.
class GraphDoctorSource final : public DoctorReportSource {
 public:
  using FactsLookup = std::function<GraphDoctor::Facts()>;

  GraphDoctorSource(std::shared_ptr<PipeWireGraph> graph, FactsLookup facts);

  /// The track's format is the lookup's where it tells one, else `track`.
  DoctorReport examine(const KnownTrackFormat& track) override;

 private:
  std::shared_ptr<PipeWireGraph> graph_;
  FactsLookup facts_;
};

}  // namespace quorvane
