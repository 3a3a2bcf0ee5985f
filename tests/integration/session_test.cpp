// One program per user session: a second start says so and ends, while the terminal
// commands still work beside the running one.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/program_process.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ProgramProcess;
using testing::ProgramRun;
using testing::ProgramSession;
using testing::runProgram;

TEST(SessionTest, ASecondStartSaysWhoRunsAndEndsWhileTheFirstGoesOn) {
  // Every start in this test gets its environment from this one session, which is what makes them
  // rivals. Declared before the processes, it is destroyed after them.
  const ProgramSession session;
  ProgramProcess first({"--platform", "sim", "--headless"}, session.environment());
  ASSERT_TRUE(first.waitForLine("Quorvane ", 20s)) << first.errors();
  // The refusal begins with "Quorvane " too, so the wait above would accept it; only ": settings
  // in " shows a real start.
  ASSERT_NE(first.lines().front().find(": settings in "), std::string::npos);

  // Built from the first program's pid, so a second start that named its own process would fail
  // the comparison.
  const std::string running =
      "Quorvane is already running (process " + std::to_string(first.pid()) + ")";
  // The refusal must not depend on the arguments: the same platform, no platform named and a play
  // command all get the same answer.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--platform", "sim", "--headless"},
        std::vector<std::string>{"--headless"},
        std::vector<std::string>{"play", "--speed", "100", "--headless"}}) {
    SCOPED_TRACE(arguments.front());
    const ProgramRun second = runProgram(arguments, session.environment(), 20s);
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.lines, std::vector<std::string>{running});
  }

  // The commands of the terminal are no second program.
  const struct {
    // Rows run in order in the shared session: the write of showSongInfo has to come before the
    // read that expects "true".
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } commands[] = {
      {{"defaults", "write", "showSongInfo", "-bool", "true"}, 0, ""},
      {{"defaults", "read", "showSongInfo"}, 0, "true"},
      {{"cache", "list"}, 0, ""},
      {{"--version"}, 0, "quorvane "},
      {{"status", "--help"}, 0, "Usage: quorvane status"},
      {{"status"}, 1, ""},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.arguments.front());
    const ProgramRun run = runProgram(c.arguments, session.environment(), 20s);
    EXPECT_EQ(run.status, c.status) << run.errors;
    // An empty out leaves the output unchecked, so the bare status row is judged by its exit code
    // 1 alone. Otherwise out is a prefix of the first line, which must exist before front() is
    // called.
    if (!c.out.empty()) {
      ASSERT_FALSE(run.lines.empty());
      EXPECT_TRUE(run.lines.front().starts_with(c.out)) << run.lines.front();
    }
  }

  EXPECT_TRUE(first.isRunning());
  first.sendSignal(SIGTERM);
  const auto status = first.waitForExit(20s);
  // Stops here if no exit status came within 20 seconds, since the next line dereferences it.
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(first.countLines("Quorvane is already running"), 0u);

  // The lock goes with the program: the next start runs.
  ProgramProcess next({"--platform", "sim", "--headless"}, session.environment());
  ASSERT_TRUE(next.waitForLine("Quorvane ", 20s));
  EXPECT_NE(next.lines().front().find(": settings in "), std::string::npos) << next.lines().front();
}

TEST(SessionTest, ProgramsOfDifferentSessionsRunSideBySide) {
  const ProgramSession one;
  const ProgramSession other;
  ProgramProcess first({"--platform", "sim", "--headless"}, one.environment());
  ProgramProcess second({"--platform", "sim", "--headless"}, other.environment());
  ASSERT_TRUE(first.waitForLine("Quorvane ", 20s));
  ASSERT_TRUE(second.waitForLine("Quorvane ", 20s));
  // Both waits would also pass on a refusal, so each first line is checked for the text of a real
  // start.
  EXPECT_NE(first.lines().front().find(": settings in "), std::string::npos);
  EXPECT_NE(second.lines().front().find(": settings in "), std::string::npos);
  EXPECT_TRUE(first.isRunning());
  EXPECT_TRUE(second.isRunning());
}

}  // namespace
}  // namespace quorvane
