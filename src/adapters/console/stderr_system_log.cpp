/*
 * Writes log entries to standard error, each printed and flushed under the mutex so that lines
 * from several threads do not mix.
 */
#include "adapters/console/stderr_system_log.hpp"

#include <cstdio>

#include "support/terminal_text.hpp"

namespace quorvane {

void StderrSystemLog::write(const LogEntry& entry) {
  const std::string message = terminalSafe(entry.message);
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "quorvane[%s:%s] %s: %s\n", entry.subsystem.c_str(), entry.category.c_str(),
               entry.level == LogLevel::error ? "error" : "info", message.c_str());
  std::fflush(stderr);
}

}  // namespace quorvane
