#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

/// Where the switches of the output device are kept: one line of text a switch, oldest
/// first. What a line says is the switch history's own (its record's JSON); the log only
/// keeps lines. Its calls do file I/O: they run on a background queue, never on the main
/// executor.
class SwitchLog {
 public:
  /// What a read found.
  struct Reading {
    /// Every line kept, oldest first, without its end; empty lines are left out.
    std::vector<std::string> lines;
    /// Why the log could not be read at all, where it could not; a log never written is
    /// empty, not a problem.
    std::optional<std::string> problem;
  };

  SwitchLog() = default;
  SwitchLog(const SwitchLog&) = delete;
  SwitchLog& operator=(const SwitchLog&) = delete;
  virtual ~SwitchLog() = default;

  /// Keeps `line` (one line, without its end) after the others; false when it could not (a
  /// log that has a system log says why there), or when `line` holds a line's end.
  virtual bool append(const std::string& line) = 0;
  /// Every line kept, oldest first.
  [[nodiscard]] virtual Reading read() const = 0;
};

}  // namespace quorvane
