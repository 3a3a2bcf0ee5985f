// What the benchmarks on the test PipeWire share: their start in an audio session of their
// own, and their figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "adapters/linux/pipewire/pipewire_graph.hpp"

namespace quorvane::bench {

/// The session's audio graph; exits (2 outside a session of its own, 1 without PipeWire)
/// where there is none to measure on.
inline std::shared_ptr<PipeWireGraph> connectOrExit(const char* program) {
  if (std::getenv("QUORVANE_AUDIO_SESSION") == nullptr) {
    std::fprintf(stderr, "run in an audio session of its own: scripts/with-audio-session %s\n",
                 program);
    std::exit(2);
  }
  auto graph = PipeWireGraph::connect(std::chrono::seconds(5));
  if (!graph) {
    std::fprintf(stderr, "no PipeWire answers\n");
    std::exit(1);
  }
  return graph;
}

inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// One line of figures in milliseconds: median, min and max of `times`.
inline void report(const char* what, const std::vector<double>& times) {
  if (times.empty()) {
    std::printf("%-40s no samples\n", what);
    return;
  }
  std::printf("%-40s median %7.2f ms  min %7.2f  max %7.2f  (n=%zu)\n", what, median(times),
              *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), times.size());
}

}  // namespace quorvane::bench
