/*
 * Converts bytes to padded base64 text and back, three bytes to four characters through a 24-bit
 * group. Encoding indexes the alphabet with six bits at a time; decoding uses a reverse table
 * built from that alphabet at compile time. Both loop over full groups and handle the end, where
 * padding may occur, separately.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>

namespace quorvane::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast keeps the index within 0 to 255 where char is signed.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string encode(const Bytes& data) {
  // Filling with '=' up front leaves the padding in place: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters, of which the last two are not overwritten.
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
    // One leftover byte 0x4D becomes 0x4D0000, sextets 19 and 16, so "TQ" before the padding.
    const std::uint32_t group = (in[whole] << 16) | (rest == 2 ? in[whole + 1] << 8 : 0);
    out[0] = kAlphabet[(group >> 18) & 0x3F];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) {
      out[2] = kAlphabet[(group >> 6) & 0x3F];
    }
  }
  return text;
}

std::optional<Bytes> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  Bytes data(text.size() / 4 * 3);
  std::uint8_t* out = data.data();
  const auto sextet = [&text](std::size_t at) {
    return kDecodeTable[static_cast<unsigned char>(text[at])];
  };
  // Every group but the last has no padding: four sextets, three bytes.
  const std::size_t lastGroup = text.empty() ? 0 : text.size() - 4;
  std::uint8_t invalid = 0;  // only kInvalid has the top bits set
  for (std::size_t i = 0; i < lastGroup; i += 4, out += 3) {
    const std::uint8_t a = sextet(i);
    const std::uint8_t b = sextet(i + 1);
    const std::uint8_t c = sextet(i + 2);
    const std::uint8_t d = sextet(i + 3);
    // Valid sextets stay below 64, so one check after the loop finds a bad character in these
    // groups, including '=' before the last group.
    invalid |= static_cast<std::uint8_t>(a | b | c | d);
    const std::uint32_t group = (static_cast<std::uint32_t>(a) << 18) |
                                (static_cast<std::uint32_t>(b) << 12) |
                                (static_cast<std::uint32_t>(c) << 6) | d;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  if ((invalid & 0xC0) != 0) {
    return std::nullopt;
  }
  if (text.empty()) {
    return data;
  }
  const int padding = (text[lastGroup + 3] == '=') + (text[lastGroup + 2] == '=');
  if (padding == 1 && text[lastGroup + 2] == '=') {
    return std::nullopt;  // "x=y=" is not padding
  }
  std::uint32_t group = 0;
  // Padding is not looked up: "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000 and one byte, while
  // "====" fails on its first character.
  for (int k = 0; k < 4 - padding; ++k) {
    const std::uint8_t value = sextet(lastGroup + static_cast<std::size_t>(k));
    if (value == kInvalid) {
      return std::nullopt;
    }
    group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
  }
  *out++ = static_cast<std::uint8_t>(group >> 16);
  if (padding < 2) {
    *out++ = static_cast<std::uint8_t>(group >> 8);
  }
  if (padding < 1) {
    *out++ = static_cast<std::uint8_t>(group);
  }
  // The buffer was sized for three bytes per group; padding leaves one or two of them unused.
  data.resize(static_cast<std::size_t>(out - data.data()));
  return data;
}

}  // namespace quorvane::base64
