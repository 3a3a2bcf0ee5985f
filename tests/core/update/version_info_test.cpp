#include "core/update/version_info.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/update/version_reply.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::versionReplyJson;

const char* const kMembers[] = {"version",     "build",       "minimumOS",
                                "releaseDate", "downloadURL", "forceUpdate"};

TEST(VersionInfoTest, DecodesEveryMemberAndIgnoresOthers) {
  json reply = versionReplyJson("2.1.0", true);
  reply["build"] = -7;
  reply["notes"] = {{"en", "Faster start"}};
  reply["downloadUrl"] = 12;  // another member: names match exactly
  const VersionInfoParse parsed = parseVersionInfo(reply.dump());
  ASSERT_TRUE(parsed.info) << parsed.error;
  EXPECT_EQ(*parsed.info,
            (VersionInfo{"2.1.0", -7, "Debian 12", "2026-03-01",
                         "https://downloads.example.test/quorvane-2.1.0.tar.gz", true}));
  EXPECT_EQ(parsed.error, "");
}

TEST(VersionInfoTest, EachMemberIsRequired) {
  for (const char* name : kMembers) {
    json reply = versionReplyJson("2.1.0");
    reply.erase(name);
    const VersionInfoParse parsed = parseVersionInfo(reply.dump());
    EXPECT_FALSE(parsed.info) << name;
    EXPECT_THAT(parsed.error, HasSubstr('"' + std::string(name) + '"'));
  }
}

TEST(VersionInfoTest, RejectsAMemberOfAnotherTypeNamingIt) {
  const struct {
    const char* name;
    json value;
  } cases[] = {
      {"version", 2},
      {"version", nullptr},
      {"build", "42"},
      {"build", 4.5},
      {"build", true},
      {"build", 18446744073709551615ULL},
      {"minimumOS", json::array({"Debian 12"})},
      {"releaseDate", false},
      {"downloadURL", json::object()},
      {"forceUpdate", "true"},
      {"forceUpdate", 1},
      {"forceUpdate", nullptr},
  };
  for (const auto& c : cases) {
    json reply = versionReplyJson("2.1.0");
    reply[c.name] = c.value;
    const VersionInfoParse parsed = parseVersionInfo(reply.dump());
    EXPECT_FALSE(parsed.info) << c.name << " = " << c.value;
    EXPECT_THAT(parsed.error, HasSubstr('"' + std::string(c.name) + '"')) << c.value;
  }
}

TEST(VersionInfoTest, RejectsWhatIsNoJsonObject) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "not JSON"},
      {"<html>Bad Gateway</html>", "not JSON"},
      {R"({"version":"2.1.0")", "not JSON"},
      {"", "not JSON"},
      {"[]", "not a JSON object"},
      {R"("2.1.0")", "not a JSON object"},
      {"null", "not a JSON object"},
  };
  for (const auto& c : cases) {
    const VersionInfoParse parsed = parseVersionInfo(c.body);
    EXPECT_FALSE(parsed.info) << c.body;
    EXPECT_THAT(parsed.error, HasSubstr(c.error)) << c.body;
  }
}

}  // namespace
}  // namespace quorvane
