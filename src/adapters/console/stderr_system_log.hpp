#pragma once

#include <mutex>

#include "ports/system_log.hpp"

namespace quorvane {

/// The log channel where no journal runs: one line per entry on standard error,
/// "quorvane[subsystem:category] <level>: message".
class StderrSystemLog final : public SystemLog {
 public:
  void write(const LogEntry& entry) override;

 private:
  std::mutex mutex_;
};

}  // namespace quorvane
