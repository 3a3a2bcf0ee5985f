/*
 * Divides by 1000 and lets std::to_chars pick the fewest digits that read back as the same double.
 */
#include "support/kilohertz_text.hpp"

#include <array>
#include <charconv>

namespace quorvane {

std::string shortestKilohertz(double rate) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), rate / 1000);
  return {text.data(), end.ptr};
}

}  // namespace quorvane
