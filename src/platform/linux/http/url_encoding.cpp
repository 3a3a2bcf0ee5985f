/*
 * Percent-encodes text byte by byte: ASCII letters, digits and "-._~" pass unchanged, and other
 * bytes become '%' with two uppercase hex digits.
 */
#include "platform/linux/http/url_encoding.hpp"

namespace quorvane::url_encoding {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view text) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char character : text) {
    // Unsigned, so that a byte like 0xC3 indexes the digits with 12 and 3.
    const auto byte = static_cast<unsigned char>(character);
    if (isUnreserved(byte)) {
      encoded += character;
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace quorvane::url_encoding
