#pragma once

#include <mutex>
#include <string_view>

#include "platform/console.hpp"

namespace quorvane {

/// Writes each console line to standard error, for a terminal command whose answer goes to
/// standard output: its diagnostics reach the terminal without mixing into the answer.
class StderrConsole final : public Console {
 public:
  void line(std::string_view text) override;

 private:
  std::mutex mutex_;
};

}  // namespace quorvane
