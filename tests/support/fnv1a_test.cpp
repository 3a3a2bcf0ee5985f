#include "support/fnv1a.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The published test vectors: keys and device ids stored under these hashes stay valid.
TEST(Fnv1aTest, GivesThePublishedValues) {
  static_assert(fnv1a<std::uint32_t>("") == 0x811c9dc5U);
  static_assert(fnv1a<std::uint32_t>("a") == 0xe40c292cU);
  static_assert(fnv1a<std::uint32_t>("foobar") == 0xbf9cf968U);
  static_assert(fnv1a<std::uint64_t>("") == 0xcbf29ce484222325ULL);
  static_assert(fnv1a<std::uint64_t>("a") == 0xaf63dc4c8601ec8cULL);
  static_assert(fnv1a<std::uint64_t>("foobar") == 0x85944171f73967e8ULL);
  SUCCEED();
}

}  // namespace
}  // namespace quorvane
