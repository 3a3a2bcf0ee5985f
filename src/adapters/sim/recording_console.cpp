/*
 * Stores each console line under a mutex, then hands it to the next console if one was given; the
 * readers return copies.
 */
#include "adapters/sim/recording_console.hpp"

namespace quorvane {

void RecordingConsole::line(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  // Called after the lock is released, so the next console may read these lines.
  if (passOnTo_ != nullptr) {
    passOnTo_->line(text);
  }
}

std::vector<std::string> RecordingConsole::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingConsole::linesStartingWith(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& line : lines_) {
    if (std::string_view(line).starts_with(prefix)) {
      result.push_back(line);
    }
  }
  return result;
}

}  // namespace quorvane
