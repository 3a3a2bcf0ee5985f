/*
 * Calls runCommandLine with argument lists and two string streams, then checks the exit status and
 * both texts. The cases hold it to a strict split: what succeeds writes only to the output stream,
 * and what is refused writes only to the error stream, with the usage status. Most cases sit in
 * tables and compare just the start of a text, so wording further on may change without breaking
 * them.
 */
#include "app/command_line.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "version.hpp"

namespace quorvane {
namespace {

// What one call left behind: its exit status and everything written to each of the two streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The streams are new for each call, so no text carries over. The arguments are views and own
// nothing; the tests pass string literals, which outlive the call.
Outcome run(std::vector<std::string_view> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, PrintsTheVersion) {
  // Both spellings must give exactly the same line.
  for (std::string_view option : {"--version", "-V"}) {
    const Outcome result = run({option});
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, "quorvane " + std::string(kVersion) + "\n");
    EXPECT_TRUE(result.err.empty());
  }
}

TEST(CommandLineTest, EveryCommandShowsItsUsageWhereverHelpIsAsked) {
  const std::string program = "Usage: quorvane [--platform auto|linux|sim]";
  // Help wins over mistakes: "--frobnicate --help" prints the usage with success although the
  // option is unknown, and so does "play --speed 5 -h". The usage shown is that of the deepest
  // command named before it: "cache --help" lists the cache commands, "cache get --help" only its
  // own line.
  const struct {
    std::vector<std::string_view> arguments;
    std::string usage;
  } cases[] = {
      {{"--help"}, program},
      {{"-h"}, program},
      {{"--once", "--headless", "--help"}, program},
      {{"--platform", "sim", "-h"}, program},
      {{"--help", "extra"}, program},
      {{"--frobnicate", "--help"}, program},
      {{"--autostart", "--help"}, program},
      {{"play", "--help"}, "Usage: quorvane play [--platform auto|linux] PATH...\n"},
      {{"play", "--speed", "5", "-h"}, "Usage: quorvane play [--platform auto|linux] PATH...\n"},
      {{"status", "--help"}, "Usage: quorvane status\n"},
      {{"set", "--help"}, "Usage: quorvane set RATE [BITS]\n"},
      {{"set", "96000", "-h"}, "Usage: quorvane set RATE [BITS]\n"},
      {{"cache", "--help"}, "Usage: quorvane cache list\n       quorvane cache get KEY\n"},
      {{"cache", "list", "--help"}, "Usage: quorvane cache list\nLists"},
      {{"cache", "get", "--help"}, "Usage: quorvane cache get KEY\n"},
      {{"cache", "get", "KEY", "-h"}, "Usage: quorvane cache get KEY\n"},
      {{"cache", "forget", "--help"}, "Usage: quorvane cache forget KEY\n"},
      {{"defaults", "--help"},
       "Usage: quorvane defaults read [KEY]\n       quorvane defaults write"},
      {{"defaults", "read", "--help"}, "Usage: quorvane defaults read [KEY]\nWithout KEY"},
      {{"defaults", "write", "--help"}, "Usage: quorvane defaults write KEY [-bool|"},
      {{"defaults", "write", "k", "-int", "3", "--help"},
       "Usage: quorvane defaults write KEY [-bool|"},
      {{"defaults", "delete", "--help"}, "Usage: quorvane defaults delete KEY\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, kExitSuccess) << result.err;
    // A prefix check, because explanations follow the usage line.
    EXPECT_TRUE(result.out.starts_with(c.usage)) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
  }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnowWithAUsageStatus) {
  // The message for --autostart depends on its place. Standing first, it complains about what
  // follows it, as in "--autostart on --once"; after another option, as in "--once --autostart
  // on", it says that it is used alone. A speed is refused unless the simulated desktop is chosen,
  // and playing files is refused when it is.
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
      {{"--once", "--speed"}, "quorvane: option '--speed' needs a value\n"},
      {{"--speed", "2"}, "quorvane: option '--speed' is for the simulated desktop"},
      {{"play", "--platform", "sim", "song.flac"},
       "quorvane: playing files needs the desktop (--platform auto or linux)\n"},
      {{"play", "song.flac", "--speed", "2"},
       "quorvane: option '--speed' is for the simulated desktop"},
      {{"--autostart"}, "quorvane: option '--autostart' takes on or off, and nothing else\n"},
      {{"--autostart", "maybe"},
       "quorvane: option '--autostart' takes on or off, and nothing else\n"},
      {{"--autostart", "on", "--once"},
       "quorvane: option '--autostart' takes on or off, and nothing else\n"},
      {{"--once", "--autostart", "on"}, "quorvane: option '--autostart' is used alone\n"},
  };
  for (const auto& c : cases) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
    // Each refusal also points the user to the help.
    EXPECT_NE(result.err.find("quorvane --help"), std::string::npos);
  }
}

TEST(CommandLineTest, ASpeedOutOfRangeNamesTheRange) {
  const std::string range = " (give a positive number up to 1000000)\n";
  // The two problems are kept apart by whether the text reads as a number at all. 1e400 is too
  // large for a double and still counts as out of range, as do inf, zero and negative values;
  // 1000001 lies just past the upper limit. nan, an empty text and "5x" with its trailing letter
  // are not numbers.
  const struct {
    std::string_view speed;
    std::string problem;
  } cases[] = {
      {"1e308", "is out of range"}, {"1e400", "is out of range"}, {"1000001", "is out of range"},
      {"0", "is out of range"},     {"-2", "is out of range"},    {"inf", "is out of range"},
      {"fast", "is not a number"},  {"nan", "is not a number"},   {"", "is not a number"},
      {"5x", "is not a number"},
  };
  for (const auto& c : cases) {
    // Each speed is tried in both forms. With play the option would be refused anyway, as it
    // belongs to the simulated desktop, so this also fixes the order: a bad value is reported
    // before a misplaced option.
    for (const bool play : {false, true}) {
      SCOPED_TRACE(std::string(c.speed) + (play ? " (play)" : ""));
      std::vector<std::string_view> arguments{"--platform", "sim", "--speed", c.speed};
      if (play) {
        arguments = {"play", "--speed", c.speed};
      }
      const Outcome result = run(arguments);
      EXPECT_EQ(result.status, kExitUsage);
      EXPECT_TRUE(result.out.empty());
      EXPECT_TRUE(result.err.starts_with("quorvane: speed '" + std::string(c.speed) + "' " +
                                         c.problem + range))
          << result.err;
    }
  }
}

}  // namespace
}  // namespace quorvane
