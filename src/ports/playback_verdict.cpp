/*
 * Joins a verdict's reasons into one line, adding "; " only once it holds text.
 */
#include "ports/playback_verdict.hpp"

namespace quorvane {

std::string PlaybackVerdict::text() const {
  if (reasons.empty()) {
    return "bit-perfect";
  }
  std::string joined;
  for (const auto& reason : reasons) {
    joined += (joined.empty() ? "" : "; ") + reason;
  }
  return joined;
}

}  // namespace quorvane
