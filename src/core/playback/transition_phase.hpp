#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

/// The step of a running transition. Each phase's raw value is also its display name;
/// the raw values are distinct, so equality and hashing of the enumeration follow them.
enum class TransitionPhase {
  idle,
  preparing,
  settingSampleRate,
  waitingDelay,
  starting,
  completed,
};

constexpr std::string_view rawValue(TransitionPhase phase) {
  switch (phase) {
    case TransitionPhase::idle:
      return "Idle";
    case TransitionPhase::preparing:
      return "Preparing";
    case TransitionPhase::settingSampleRate:
      return "Setting Sample Rate";
    case TransitionPhase::waitingDelay:
      return "Waiting";
    case TransitionPhase::starting:
      return "Starting";
    case TransitionPhase::completed:
      return "Completed";
  }
  return "";
}

/// The phase whose raw value is exactly `text`, or none.
constexpr std::optional<TransitionPhase> transitionPhaseFromRawValue(std::string_view text) {
  for (TransitionPhase phase :
       {TransitionPhase::idle, TransitionPhase::preparing, TransitionPhase::settingSampleRate,
        TransitionPhase::waitingDelay, TransitionPhase::starting, TransitionPhase::completed}) {
    if (rawValue(phase) == text) {
      return phase;
    }
  }
  return std::nullopt;
}

}  // namespace quorvane
