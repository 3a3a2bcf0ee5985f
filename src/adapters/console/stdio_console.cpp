#include "adapters/console/stdio_console.hpp"

#include "support/terminal_text.hpp"

namespace quorvane {

void StdioConsole::line(std::string_view text) {
  // Lines carry titles and players' texts: none may steer the terminal.
  const std::string safe = terminalSafe(text);
  std::lock_guard lock(mutex_);
  std::fwrite(safe.data(), 1, safe.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace quorvane
