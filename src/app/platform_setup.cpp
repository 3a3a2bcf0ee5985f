/*
 * Chooses the log channel: a standard error log is made first, then handed to the journal's log
 * where journald is available, else returned itself.
 */
#include "app/platform_setup.hpp"

#include "platform/console/stderr_system_log.hpp"
#include "platform/linux/journald/journald_system_log.hpp"

namespace quorvane {

std::shared_ptr<SystemLog> makeSystemLog() {
  auto standardError = std::make_shared<StderrSystemLog>();
  if (JournaldSystemLog::isAvailable()) {
    return std::make_shared<JournaldSystemLog>(standardError);
  }
  return standardError;
}

}  // namespace quorvane
