#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ports/switch_record.hpp"

namespace quorvane {

/// Where the switches of the output device are kept, oldest first. Its calls do file I/O:
/// they run on a background queue, never on the main executor.
class SwitchLog {
 public:
  /// What a read found.
  struct Reading {
    std::vector<SwitchRecord> records;
    /// Lines that held no record (damaged, or written by a later version): skipped.
    std::size_t skippedLines = 0;
    /// Why the log could not be read at all, where it could not; a log never written is
    /// empty, not a problem.
    std::optional<std::string> problem;
  };

  SwitchLog() = default;
  SwitchLog(const SwitchLog&) = delete;
  SwitchLog& operator=(const SwitchLog&) = delete;
  virtual ~SwitchLog() = default;

  /// Keeps `record` after the others; false (and logged by the log) when it could not.
  virtual bool append(const SwitchRecord& record) = 0;
  /// Every record kept, oldest first.
  [[nodiscard]] virtual Reading read() const = 0;
};

}  // namespace quorvane
