/*
 * Appends log entries to a vector under a mutex and returns copies, whole or filtered by category.
 */
#include "adapters/sim/recording_system_log.hpp"

namespace quorvane {

void RecordingSystemLog::write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<LogEntry> RecordingSystemLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> RecordingSystemLog::messages(const std::string& category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& entry : entries_) {
    // The match is exact; a category with no entries gives an empty vector.
    if (entry.category == category) {
      result.push_back(entry.message);
    }
  }
  return result;
}

}  // namespace quorvane
