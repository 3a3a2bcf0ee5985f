/*
 * Checks that url_encoding::percentEncode escapes text byte by byte so that it fits in one URL
 * path segment, for short samples and for one too long for a single libcurl call.
 */
#include "adapters/linux/firestore/url_encoding.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UrlEncodingTest, EncodesEverythingButUnreservedCharactersAsOneSegment) {
  // Escapes stand for bytes, not characters: é is two bytes in UTF-8 and gives %C3%A9. The last
  // row passes its length, since a NUL would otherwise end the text.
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

TEST(UrlEncodingTest, EncodesTextsLongerThanLibcurlEncodesAtOnce) {
  // libcurl refuses encodings over 24 MB; nine million slashes make 27 MB.
  constexpr std::size_t kSlashes = 9'000'000;
  std::string expected;
  expected.reserve(3 * kSlashes + 3);
  for (std::size_t i = 0; i < kSlashes; ++i) {
    expected += "%2F";
  }
  expected += "end";
  const std::string encoded = url_encoding::percentEncode(std::string(kSlashes, '/') + "end");
  ASSERT_EQ(encoded.size(), expected.size());
  // Not EXPECT_EQ, which would print both 27 MB strings on failure.
  EXPECT_TRUE(encoded == expected);
}

}  // namespace
}  // namespace quorvane
