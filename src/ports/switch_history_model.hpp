#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ports/switch_record.hpp"
#include "runtime/publisher.hpp"

namespace quorvane {

/// The switch history as a window shows it.
struct SwitchHistoryView {
  /// Oldest first.
  std::vector<SwitchRecord> records;
  /// The figures over them, a line each ("Silence per switch: median 530 ms, …").
  std::vector<std::string> summary;

  bool operator==(const SwitchHistoryView&) const = default;
};

/// The switch history as the interface sees it.
class SwitchHistoryModel {
 public:
  SwitchHistoryModel() = default;
  SwitchHistoryModel(const SwitchHistoryModel&) = delete;
  SwitchHistoryModel& operator=(const SwitchHistoryModel&) = delete;
  virtual ~SwitchHistoryModel() = default;

  /// The history now on subscription, then after each change, on the main executor.
  [[nodiscard]] virtual Publisher<SwitchHistoryView> history() const = 0;
};

}  // namespace quorvane
