/*
 * Appends switch records to a vector and reads them back in that order, one mutex guarding both.
 */
#include "adapters/sim/in_memory_switch_log.hpp"

namespace quorvane {

bool InMemorySwitchLog::append(const SwitchRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  return true;
}

SwitchLog::Reading InMemorySwitchLog::read() const {
  std::lock_guard lock(mutex_);
  return Reading{records_, 0, std::nullopt};
}

}  // namespace quorvane
