/*
 * Splits UTF-8 text into clusters by a few joining rules in one forward pass. decodeAt reads a
 * code point, and splitGraphemeClusters appends its bytes to the last cluster or opens a new one,
 * depending on that code point, the one before it and whether a lone regional indicator awaits its
 * pair. Bytes are copied unchanged, so the clusters put together give the input back.
 */
#include "ui/grapheme_clusters.hpp"

#include <cstdint>

namespace quorvane {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
};

/// The code point at the start of `text`; an invalid sequence is its first byte alone.
CodePoint decodeAt(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; the loop in splitGraphemeClusters
  // ensures that.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    return {lead, 1};
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    // The replacement character stands for the bad byte in the joining rules; the length of 1 lets
    // the next byte be tried as a lead.
    return {0xFFFD, 1};
  }
  if (text.size() < length) {
    return {0xFFFD, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      return {0xFFFD, 1};
    }
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, length};
}

/// Code points that belong to the character before them.
bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || c == kZeroWidthJoiner;
}

bool isRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::vector<std::string> splitGraphemeClusters(std::string_view text) {
  std::vector<std::string> clusters;
  char32_t previous = 0;
  bool openFlag = false;
  std::size_t position = 0;
  while (position < text.size()) {
    const CodePoint point = decodeAt(text.substr(position));
    const std::string_view bytes = text.substr(position, point.length);
    // Text that starts with a mark has no cluster to extend, hence the check for an empty list.
    const bool joinsPrevious =
        !clusters.empty() && (extendsPrevious(point.value) || previous == kZeroWidthJoiner ||
                              (openFlag && isRegionalIndicator(point.value)));
    if (joinsPrevious) {
      clusters.back() += bytes;
      // Any join ends the wait for a second indicator, so four indicators in a row give two flags.
      openFlag = false;
    } else {
      clusters.emplace_back(bytes);
      openFlag = isRegionalIndicator(point.value);
    }
    previous = point.value;
    position += point.length;
  }
  return clusters;
}

}  // namespace quorvane
