#include "core/update/version_comparison.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/update/web_address.hpp"

namespace quorvane {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(VersionNumbersTest, KeepsOnlyThePiecesThatAreWholeSignedDecimalNumbers) {
  const struct {
    std::string version;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {"1.10.0", {1, 10, 0}},
      {"2.0-beta", {2}},
      {"1..3", {1, 3}},
      {".1.", {1}},
      {"", {}},
      {".", {}},
      {"+1", {1}},
      {"-1", {-1}},
      {"1.-2.+3", {1, -2, 3}},
      {"007", {7}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"-+1", {}},
      {"--1", {}},
      {"9223372036854775807", {kMax}},
      {"-9223372036854775808", {kMin}},
      {"9223372036854775808", {}},
      {"+9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"1.99999999999999999999.2", {1, 2}},
      {"v1.2", {2}},
      {"1.2a.3", {1, 3}},
      {"0x10", {}},
      {"1e3", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1_000", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionNumbers(c.version), c.numbers) << '"' << c.version << '"';
  }
}

TEST(IsNewerTest, ComparesNumberByNumberWithMissingOnesAsZero) {
  const struct {
    std::string latest;
    std::string current;
    bool newer;
  } cases[] = {
      {"1.2.10", "1.2.9", true},
      {"1.2.9", "1.2.10", false},
      {"1.10.0", "1.9", true},
      {"1.9", "1.10.0", false},
      {"2.0", "1.99.99", true},
      {"1.3", "1.3.0", false},
      {"1.3.0", "1.3", false},
      {"1.2", "1.2.1", false},
      {"1.2.1", "1.2", true},
      {"1.2.0.0.1", "1.2", true},
      {"1.2.3", "1.2.3", false},
      {"2.0-beta", "1.9", true},
      {"2.0-beta", "2.0", false},
      {"1..3", "1.2", true},
      {"1..3", "1.3", false},
      {"+2", "1", true},
      {"+1", "1", false},
      {"0", "-1", true},
      {"-1", "0", false},
      {"1.-1", "1", false},
      {"1.-1", "1.-2", true},
      {"9223372036854775807", "9223372036854775806", true},
      // A piece beyond 64 bits is no number and is left out.
      {"9223372036854775808", "1", false},
      {"1.9223372036854775808", "1.0", false},
      {"-9223372036854775809", "-1", true},
      {"", "", false},
      {"", "0.0", false},
      {"", "1", false},
      {"1", "", true},
      {"abc", "1", false},
      {"1", "abc", true},
      {"v2", "1", false},
      {"1.a.2", "1.0.1", true},
      {"1.2a", "1.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewer(c.latest, c.current), c.newer)
        << '"' << c.latest << "\" against \"" << c.current << '"';
  }
}

TEST(WebAddressTest, NeedsASchemeAndAHost) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"https://updates.quorvane.app/api/version", true},
      {"https://updates.quorvane.app", true},
      {"http://127.0.0.1:8080/api/version", true},
      {"http://[::1]:8080/download", true},
      {"https://user:secret@updates.quorvane.app/x", true},
      {"HTTPS://Updates.Quorvane.App", true},
      {"http://host?query=1", true},
      {"http://host#part", true},
      {"https://example.test//api/version", true},
      {"svn+ssh://host/x", true},
      {"", false},
      {"/api/version", false},
      {"updates.quorvane.app/api/version", false},
      {"http:///api/version", false},
      {"http://", false},
      {"http://:8080/x", false},
      {"http://user@/x", false},
      {"http://host:port/x", false},
      {"http://[]/x", false},
      {"http://[::1/x", false},
      {"http://a]b/x", false},
      {"://host/x", false},
      {"1http://host/x", false},
      {"ht_tp://host/x", false},
      {"http//host/x", false},
      {"https:/host/x", false},
      {"http://ho st/x", false},
      {"http://host/a b", false},
      {"http://host/x\n", false},
      {" http://host/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidWebAddress(c.text), c.valid) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quorvane
