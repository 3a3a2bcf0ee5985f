#pragma once

#include <memory>

#include "ports/system_log.hpp"

namespace quorvane {

/// Sends each entry to the systemd journal with MESSAGE, PRIORITY (info 6, error 3),
/// SYSLOG_IDENTIFIER=quorvane, SUBSYSTEM and CATEGORY; entries the journal refuses go to
/// the fallback.
class JournaldSystemLog final : public SystemLog {
 public:
  explicit JournaldSystemLog(std::shared_ptr<SystemLog> fallback);

  /// Whether this machine runs a journal that accepts entries.
  static bool isAvailable();

  void write(const LogEntry& entry) override;

 private:
  std::shared_ptr<SystemLog> fallback_;
};

}  // namespace quorvane
