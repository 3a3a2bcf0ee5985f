// Starts the program on the real runtime, stops it with a termination signal and checks
// that it winds down cleanly: its last lines written, exit status 0, and nothing of a demo
// left in the user's state.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "fixtures/emulator_documents.hpp"
#include "fixtures/program_process.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::kUserSettingsFile;
using testing::ProgramProcess;
using testing::ProgramSession;

struct SignalCase {
  const char* name;
  int signal;
  // A shell without job control starts background jobs with SIGINT ignored, and that setting
  // survives the start of a new program. This case checks that the program reacts to SIGINT even
  // then.
  bool ignoreInterrupt;

  // GoogleTest finds this by argument lookup and shows the signal's name for the parameter instead
  // of its raw bytes.
  friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class TerminationTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationTest, TheProgramOnTheRealRuntimeStopsCleanly) {
  const ProgramSession session;
  ProgramProcess program({"--platform", "auto", "--headless"}, session.environment(),
                         GetParam().ignoreInterrupt);
  // The signal waits for the first line. Sent during start-up, it could meet the default action,
  // which kills the process before it can write its last lines.
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s));
  program.sendSignal(GetParam().signal);
  const auto status = program.waitForExit(20s);
  // An empty result means that the program did not exit in time, so the status may be read only
  // after this check.
  ASSERT_TRUE(status) << "still running 20 s after the signal";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.countLines(std::string("Quorvane received ") + GetParam().name), 1u);
  ASSERT_FALSE(program.lines().empty());
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, false},
                                           SignalCase{"SIGINT", SIGINT, false},
                                           SignalCase{"SIGINT", SIGINT, true}),
                         [](const auto& info) {
                           // GoogleTest needs unique names within a suite, and SIGINT occurs
                           // twice. The suffix makes them "SIGTERM", "SIGINT" and
                           // "SIGINTAsABackgroundJob".
                           return std::string(info.param.name) +
                                  (info.param.ignoreInterrupt ? "AsABackgroundJob" : "");
                         });

TEST(TerminationOfTheDemoTest, ADemoStoppedMidRunLeavesTheUsersStateAsItWas) {
  const char* emulator = std::getenv("FIRESTORE_EMULATOR_HOST");
  // A variable that is set but empty counts as no emulator.
  const bool withDatabase = emulator != nullptr && *emulator != '\0';
  // The process id keeps runs that share an emulator apart, so that documents of another run are
  // not taken for the demo's.
  const std::string project = "quorvane-term-" + std::to_string(::getpid());
  const ProgramSession session;
  session.writeSettings(kUserSettingsFile);
  std::vector<std::string> extra;
  if (withDatabase) {
    // The shared database is configured as a user would: the demo must not use it.
    extra = {std::string("FIRESTORE_EMULATOR_HOST=") + emulator,
             "QUORVANE_FIRESTORE_PROJECT=" + project};
  }
  ProgramProcess program({"--headless"}, session.environment(extra));
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s));
  EXPECT_NE(program.lines().front().find("settings in memory (demo)"), std::string::npos)
      << program.lines().front();
  EXPECT_NE(program.lines().front().find("shared database in memory (demo)"), std::string::npos)
      << program.lines().front();
  // A format learnt: where the demo kept it in the user's state, it would be stored now.
  ASSERT_TRUE(program.waitForLine("[Cache] SAVE ", 30s));
  // By now there is a learnt format that could have leaked. Stopped earlier, the demo would pass
  // the checks below without having had anything to store.
  program.sendSignal(SIGTERM);
  const auto status = program.waitForExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");

  EXPECT_EQ(testing::readFile(session.settingsFile()), kUserSettingsFile);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(session.settingsDirectory()),
                          std::filesystem::directory_iterator()),
            1);
  // The checks on the settings file have already run without the emulator. A failure among them
  // still counts, since GoogleTest reports a test that both failed and skipped as failed.
  if (!withDatabase) {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set: the shared database was not tried";
  }
  const auto documents = testing::emulatorDocuments(emulator, project, "trackFormats");
  // A failure inside a helper does not end the calling test. Stopping here keeps an empty result
  // from a failed query from passing as an empty collection.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_TRUE(documents.empty()) << documents.dump();
}

}  // namespace
}  // namespace quorvane
