#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ports/switch_record.hpp"
#include "runtime/publisher.hpp"

namespace quorvane {

/// A change of the switch history as a window shows it: how many of the oldest switches
/// went, the switches added after the newest, and the figures over the history now. A
/// subscriber's first change holds the whole history.
struct SwitchHistoryChange {
  std::size_t droppedOldest = 0;
  /// Oldest first.
  std::vector<SwitchRecord> added;
  /// The figures over the whole history, a line each ("Silence per switch: median 530 ms, …").
  std::vector<std::string> summary;

  bool operator==(const SwitchHistoryChange&) const = default;
};

/// The switch history as the interface sees it.
class SwitchHistoryModel {
 public:
  SwitchHistoryModel() = default;
  SwitchHistoryModel(const SwitchHistoryModel&) = delete;
  SwitchHistoryModel& operator=(const SwitchHistoryModel&) = delete;
  virtual ~SwitchHistoryModel() = default;

  /// The whole history on subscription, then each change, on the main executor: a window
  /// keeps its own copy up to date rather than receiving it whole each time. Subscribe on the
  /// main executor.
  [[nodiscard]] virtual Publisher<SwitchHistoryChange> changes() const = 0;
};

}  // namespace quorvane
