#include "adapters/console/stdio_console.hpp"

namespace quorvane {

void StdioConsole::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace quorvane
