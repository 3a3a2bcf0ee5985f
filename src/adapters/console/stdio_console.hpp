#pragma once

#include <cstdio>
#include <mutex>

#include "ports/console.hpp"

namespace quorvane {

/// Writes each console line to a standard stream and flushes it at once: standard output for
/// the program, standard error for a terminal command whose answer goes to standard output
/// (its diagnostics reach the terminal without mixing into the answer).
class StdioConsole final : public Console {
 public:
  explicit StdioConsole(std::FILE* stream) : stream_(stream) {}

  void line(std::string_view text) override;

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};

}  // namespace quorvane
