#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ports/system_log.hpp"

namespace quorvane {

/// Keeps every log entry in memory, for tests and for the simulated platform.
class RecordingSystemLog final : public SystemLog {
 public:
  void write(const LogEntry& entry) override;

  [[nodiscard]] std::vector<LogEntry> entries() const;
  /// The messages of one category, in order.
  [[nodiscard]] std::vector<std::string> messages(const std::string& category) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

}  // namespace quorvane
