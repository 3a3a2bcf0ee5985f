#include "app/command_line.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "version.hpp"

namespace quorvane {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string_view> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, PrintsTheVersion) {
  for (std::string_view option : {"--version", "-V"}) {
    const Outcome result = run({option});
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, "quorvane " + std::string(kVersion) + "\n");
    EXPECT_TRUE(result.err.empty());
  }
}

TEST(CommandLineTest, PrintsHelp) {
  for (std::string_view option : {"--help", "-h"}) {
    const Outcome result = run({option});
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_TRUE(result.out.starts_with("Usage: quorvane")) << result.out;
  }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnowWithAUsageStatus) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string message;
  } cases[] = {
      {{"--frobnicate"}, "quorvane: unknown option '--frobnicate'\n"},
      {{"frobnicate"}, "quorvane: unexpected argument 'frobnicate'\n"},
      {{"--version", "extra"}, "quorvane: unexpected argument 'extra'\n"},
      {{"--platform"}, "quorvane: option '--platform' needs a value\n"},
      {{"--platform", "windows"},
       "quorvane: unknown platform 'windows' (choose auto, linux or sim)\n"},
      {{"--speed", "0"}, "quorvane: speed '0' is not a positive number\n"},
      {{"--speed", "fast"}, "quorvane: speed 'fast' is not a positive number\n"},
      {{"--once", "--speed"}, "quorvane: option '--speed' needs a value\n"},
  };
  for (const auto& c : cases) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
    EXPECT_NE(result.err.find("quorvane --help"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane
