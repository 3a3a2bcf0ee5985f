/*
 * Keeps non-empty lines in memory under a mutex; a text with a newline is refused, while an empty
 * one is accepted but not stored.
 */
#include "adapters/sim/in_memory_switch_log.hpp"

namespace quorvane {

bool InMemorySwitchLog::append(const std::string& line) {
  if (line.find('\n') != std::string::npos) {
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!line.empty()) {
    lines_.push_back(line);
  }
  return true;
}

SwitchLog::Reading InMemorySwitchLog::read() const {
  std::lock_guard lock(mutex_);
  return Reading{lines_, std::nullopt};
}

}  // namespace quorvane
