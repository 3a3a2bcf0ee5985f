#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/playback/uuid.hpp"

namespace quorvane {

/// One finished transition. Identified by `id`, new for every entry: two entries are equal
/// when their ids are, whatever the other fields hold.
struct TransitionLogEntry {
  Uuid id = Uuid::random();
  std::chrono::system_clock::time_point timestamp;
  std::string fromState;
  std::string toState;
  std::string event;
  /// Hertz.
  std::optional<double> sampleRate;

  bool operator==(const TransitionLogEntry& other) const { return id == other.id; }
};

}  // namespace quorvane
