/*
 * Checks orderOfKeys against std::sort on the same string views, first on small hand-picked sets
 * and then on 5000 generated keys. The function returns positions, so inOrder maps them back to
 * views before comparing. Equal keys may therefore swap places without failing a test.
 */
#include "core/formats/key_order.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::vector<std::string_view> inOrder(const std::vector<std::string_view>& keys) {
  std::vector<std::string_view> ordered;
  for (const std::uint32_t position : orderOfKeys(keys)) {
    ordered.push_back(keys[position]);
  }
  return ordered;
}

TEST(KeyOrderTest, OrdersAsTheBytesCompare) {
  // Strings built with an explicit length hold a real NUL byte, where a plain literal would stop;
  // "a\\0" is instead the three characters a, backslash and 0.
  const std::vector<std::vector<std::string>> sets = {
      {},
      {"only"},
      {"Track 10|A|B", "Track 9|A|B", "Track 1|A|B", "Track 1|A|", "Track 1", "Track 1|A|B"},
      {"", "a", "", "ab", "a\\0", "a\\0\\0", std::string("a\0", 2), std::string("a\0b", 3)},
      {"same prefix that is long 1", "same prefix that is long", "same prefix that is long 10"},
      {"é", "e", "\xff", "z", "\x7f", "ü|x", "ü|w"},
      {"-9223372036854775808", "9223372036854775807", "-1", "0", "123456789012345678"},
  };
  for (const auto& set : sets) {
    const std::vector<std::string_view> keys(set.begin(), set.end());
    auto expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inOrder(keys), expected);
  }
}

TEST(KeyOrderTest, OrdersManyKeysWithALongSharedPrefixAsTheBytesCompare) {
  std::mt19937 random(7);
  std::vector<std::string> set;
  for (int i = 0; i < 5000; ++i) {
    std::string key = "Track number ";
    const int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) {
      // Seven characters precede the terminator, so the remainder picks one of them and never the
      // closing NUL.
      key += static_cast<char>("09|aZ\x01\xf0"[random() % 7]);
    }
    set.push_back(std::move(key));
  }
  const std::vector<std::string_view> keys(set.begin(), set.end());
  auto expected = keys;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(inOrder(keys), expected);
}

}  // namespace
}  // namespace quorvane
