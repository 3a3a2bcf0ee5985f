/*
 * Checks the base64 encoder and decoder against known pairs and each other, and the decoder's
 * refusal of malformed text.
 */
#include "support/base64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

base64::Bytes bytes(std::string_view text) {
  return base64::Bytes(text.begin(), text.end());
}

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64::encode(bytes(plain)), encoded);
    EXPECT_EQ(base64::decode(encoded), bytes(plain)) << encoded;
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  base64::Bytes all;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

TEST(Base64Test, RefusesMalformedText) {
  // "Zg=" is not a multiple of four long, "Zg=a" has a letter after padding, and "Zg==Zg==" is
  // padded before its end.
  for (std::string_view bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(base64::decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane
