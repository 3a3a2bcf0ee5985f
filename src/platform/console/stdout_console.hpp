#pragma once

#include <mutex>

#include "platform/console.hpp"

namespace quorvane {

/// Writes each console line to standard output and flushes it at once.
class StdoutConsole final : public Console {
 public:
  void line(std::string_view text) override;

 private:
  std::mutex mutex_;
};

}  // namespace quorvane
