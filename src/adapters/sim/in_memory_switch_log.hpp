#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ports/switch_log.hpp"

namespace quorvane {

/// A switch log in memory: the demo's, which keeps nothing of the user's, and the tests'.
class InMemorySwitchLog final : public SwitchLog {
 public:
  bool append(const std::string& line) override;
  [[nodiscard]] Reading read() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane
