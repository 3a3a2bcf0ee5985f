/*
 * Rewrites text so that control characters reach a terminal as visible escapes. terminalSafe walks
 * arbitrary bytes, letting sequenceLength judge each position before it copies or escapes;
 * terminalSafeJson looks just for DEL and C1 and relies on the serialiser for the rest. Both use
 * isC1.
 */
#include "support/terminal_text.hpp"

#include <cstdint>
#include <cstdio>

namespace quorvane {
namespace {

std::string escaped(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

/// The length of the valid UTF-8 sequence at `at` (1 to 4), or 0 where none starts there.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead < 0x80) {
    return 1;
  }
  // 0xC0 and 0xC1 are left out because they could start only overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07U;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0U) != 0x80) {
      return 0;
    }
    point = (point << 6U) | (byte(at + i) & 0x3FU);
  }
  // E0 80 80 passes the byte checks above but gives point 0, below 0x800, so it is rejected as
  // overlong.
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return overlong || surrogate || point > 0x10FFFF ? 0 : length;
}

/// Whether the two bytes at `at` are a C1 control (U+0080 to U+009F).
bool isC1(std::string_view text, std::size_t at) {
  // Reads the byte after `at`, so callers first make sure there is one. After 0xC2 the second byte
  // equals the code point: C2 9B is U+009B.
  return static_cast<std::uint8_t>(text[at]) == 0xC2 &&
         static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = sequenceLength(text, at);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      // One byte is consumed, so whatever follows a broken lead is judged afresh.
      safe += escaped("\\x%02X", byte);
      ++at;
    } else if (length == 2 && isC1(text, at)) {
      safe += escaped("\\u%04X", static_cast<std::uint8_t>(text[at + 1]));
      at += 2;
    } else {
      safe.append(text, at, length);
      at += length;
    }
  }
  return safe;
}

std::string terminalSafeJson(std::string_view json) {
  std::string safe;
  safe.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(json[at]);
    if (byte == 0x7F) {
      safe += "\\u007F";
    } else if (at + 1 < json.size() && isC1(json, at)) {
      // The increment skips the second byte, which the escape already covers.
      safe += escaped("\\u%04X", static_cast<std::uint8_t>(json[++at]));
    } else {
      safe += json[at];
    }
  }
  return safe;
}

}  // namespace quorvane
