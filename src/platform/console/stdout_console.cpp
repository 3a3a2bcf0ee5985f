/*
 * Holds one lock over text, newline and flush, so that concurrent lines stay whole.
 */
#include "platform/console/stdout_console.hpp"

#include <cstdio>

namespace quorvane {

void StdoutConsole::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace quorvane
