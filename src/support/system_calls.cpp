/*
 * Small helpers over system calls: error text, time stamps and complete writes.
 */
#include "support/system_calls.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <unistd.h>

namespace quorvane {

std::string errnoText(std::string_view what) {
  return std::string(what) + ": " + std::system_category().message(errno);
}

std::string utcStamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // Fills a struct of the caller's, so threads do not share a static result as with gmtime.
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // Interrupted before any byte went out: the same bytes are offered again.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace quorvane
