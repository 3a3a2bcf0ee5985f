#pragma once

#include "core/playback/transition_phase.hpp"

namespace quorvane {

/// How far one transition has got. Equal when all three fields are equal.
struct TransitionProgress {
  TransitionPhase phase = TransitionPhase::idle;
  /// The fraction done, 0 to 1.
  double progress = 0;
  int estimatedRemainingMs = 0;

  bool operator==(const TransitionProgress&) const = default;
};

}  // namespace quorvane
