/*
 * Writes text and newline under one lock, so lines from several threads do not mix.
 */
#include "platform/console/stderr_console.hpp"

#include <cstdio>

namespace quorvane {

void StderrConsole::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace quorvane
