#pragma once

#include <mutex>
#include <vector>

#include "ports/switch_log.hpp"

namespace quorvane {

/// A switch log in memory: the demo's, which keeps nothing of the user's, and the tests'.
class InMemorySwitchLog final : public SwitchLog {
 public:
  bool append(const SwitchRecord& record) override;
  [[nodiscard]] Reading read() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<SwitchRecord> records_;
};

}  // namespace quorvane
