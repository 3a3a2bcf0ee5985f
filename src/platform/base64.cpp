/*
 * Converts bytes to padded base64 text and back, three bytes to four characters at a time through
 * a 24-bit group. Encoding looks characters up in the alphabet, and decoding uses the reverse
 * table built from it at compile time. Empty input gives an empty result both ways, not a failure.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace quorvane::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be mistaken for a decoded character, as those are 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // Indexed as unsigned char, since a plain char may be negative. The padding sign is not in the
    // alphabet, so it stays invalid in the table.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string encode(const Data& data) {
  // Rounded up to whole groups and filled with padding beforehand, so the last group only
  // overwrites what it needs: 4 bytes give 8 characters, the last two left as padding.
  std::string text((data.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  const std::uint8_t* in = data.data();
  const std::size_t whole = data.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    const std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[0] = kAlphabet[(group >> 18) & 0x3F];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = kAlphabet[(group >> 6) & 0x3F];
    out[3] = kAlphabet[group & 0x3F];
  }
  const std::size_t rest = data.size() - whole;
  if (rest > 0) {
    // The missing bytes count as zero bits. The single byte 0x4D gives the sextets 19 and 16, so
    // TQ and two padding signs.
    const std::uint32_t group = (in[whole] << 16) | (rest == 2 ? in[whole + 1] << 8 : 0);
    out[0] = kAlphabet[(group >> 18) & 0x3F];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) {
      out[2] = kAlphabet[(group >> 6) & 0x3F];
    }
  }
  return text;
}

std::optional<Data> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  Data data;
  data.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded; a padding sign anywhere else reaches the table and is
    // refused there.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') {
      return std::nullopt;  // "x=y=" is not padding
    }
    std::uint32_t group = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const std::uint8_t sextet = kDecodeTable[static_cast<unsigned char>(text[i + k])];
      if (sextet == kInvalid) {
        return std::nullopt;
      }
      // The first character fills the top six bits (shift 18), the fourth the lowest (shift 0).
      group |= static_cast<std::uint32_t>(sextet) << (18 - 6 * k);
    }
    data.push_back(static_cast<std::uint8_t>(group >> 16));
    // Two padding signs leave one byte in the group, one leaves two, none leaves three.
    if (padding < 2) {
      data.push_back(static_cast<std::uint8_t>(group >> 8));
    }
    if (padding < 1) {
      data.push_back(static_cast<std::uint8_t>(group));
    }
  }
  return data;
}

}  // namespace quorvane::base64
