/*
 * Checks percentEncode against a table: letters, digits and the four marks "-", ".", "_" and "~"
 * come back unchanged, while the other bytes in it become "%" and two uppercase hex digits.
 */
#include "platform/linux/http/url_encoding.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UrlEncodingTest, EncodesEverythingButUnreservedCharactersAsOneSegment) {
  // The last row gives its length, because a string_view made from the bare literal would stop at
  // the NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"Artist - Title", "Artist%20-%20Title"},
      {"album|track", "album%7Ctrack"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"?#&=+", "%3F%23%26%3D%2B"},
      {"(default):", "%28default%29%3A"},
      {"Café", "Caf%C3%A9"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
      {"EQcAAA+/==", "EQcAAA%2B%2F%3D%3D"},
      {std::string_view("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(url_encoding::percentEncode(text), encoded) << text;
  }
}

}  // namespace
}  // namespace quorvane
