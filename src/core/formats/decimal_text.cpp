/*
 * Builds the rate and depth texts for console lines, each function resting on the one before it.
 */
#include "core/formats/decimal_text.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace quorvane {

std::string decimalText(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // A point, an exponent, "nan" or "inf" leaves the text as it is; a bare "96" becomes "96.0".
  if (text.find_first_of(".enai") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::string kilohertzText(double rate) {
  return decimalText(rate / 1000);
}

std::string formatText(std::int64_t bitDepth, double sampleRate) {
  if (bitDepth == 0) {
    return kilohertzText(sampleRate) + "kHz";  // the rate alone: no depth is known
  }
  return std::to_string(bitDepth) + "bit/" + kilohertzText(sampleRate) + "kHz";
}

}  // namespace quorvane
