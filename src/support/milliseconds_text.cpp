/*
 * Formats milliseconds as whole-number text, halves rounded away from zero: 2.5 gives "3 ms".
 */
#include "support/milliseconds_text.hpp"

#include <cmath>

namespace quorvane {

std::string millisecondsText(double milliseconds) {
  if (!std::isfinite(milliseconds)) {
    return "\u2014";
  }
  return std::to_string(std::llround(milliseconds)) + " ms";
}

}  // namespace quorvane
