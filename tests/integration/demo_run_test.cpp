// Runs the program on its simulated desktop, sped up, and reads what it prints.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "fixtures/emulator_documents.hpp"
#include "fixtures/program_process.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::kUserSettingsFile;
using testing::ProgramRun;
using testing::ProgramSession;
using testing::runProgram;

// Keeps the order in which the lines were printed, which the tests rely on when they pick lines by
// index.
std::vector<std::string> linesStartingWith(const ProgramRun& run, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& line : run.lines) {
    if (line.starts_with(prefix)) {
      found.push_back(line);
    }
  }
  return found;
}

// Counts the direct entries of any kind, without going into subfolders. A missing directory
// throws, so call it only where the folder is known to exist.
std::size_t fileCount(const std::filesystem::path& directory) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                std::filesystem::directory_iterator()));
}

TEST(DemoRunTest, TheDemoLearnsOnTheFirstPassAndHitsOnTheSecond) {
  const ProgramSession session;
  const ProgramRun run =
      runProgram({"--platform", "sim", "--speed", "200", "--once"}, session.environment());
  // The status is checked before the output, and the program's error text is shown with it, so a
  // failed start is not mistaken for missing lines.
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.lines.front().starts_with("Quorvane ")) << run.lines.front();

  const auto cache = linesStartingWith(run, "[Cache] ");
  // The exact total matters: one more miss or save would shift the index at which the hits are
  // expected to begin.
  ASSERT_EQ(cache.size(), 12u + 3u + 12u);  // first pass with three SAVE lines, then 12 hits
  EXPECT_TRUE(cache[0].starts_with("[Cache] MISS \"Low Tide\""));
  EXPECT_TRUE(cache[1].starts_with("[Cache] SAVE \"Low Tide\""));
  // The first pass takes 12 + 3 = 15 lines, indexes 0 to 14, so the second pass starts at 15 and
  // may hold nothing but hits.
  for (std::size_t i = 15; i < cache.size(); ++i) {
    EXPECT_TRUE(cache[i].starts_with("[Cache] HIT ")) << cache[i];
  }
  EXPECT_FALSE(linesStartingWith(run, "[Detect] ").empty());
  EXPECT_FALSE(linesStartingWith(run, "[Next] ").empty());
}

TEST(DemoRunTest, TheFirstLineSaysInWordsWhatTheRunIsMadeOf) {
  const ProgramSession session;
  const ProgramRun run = runProgram({"--platform", "sim", "--speed", "200", "--once", "--headless"},
                                    session.environment());
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.lines.empty());
  const std::string& first = run.lines.front();
  // The log's location differs from run to run, so the line is compared at its start and its end
  // and the part between is left open.
  EXPECT_TRUE(first.starts_with("Quorvane " + std::string(kVersion) +
                                ": settings in memory (demo), log to "))
      << first;
  EXPECT_TRUE(
      first.ends_with(", shared database in memory (demo), audio simulated, "
                      "player simulated, no interface"))
      << first;
}

TEST(DemoRunTest, ADemoLeavesTheUsersSettingsFileAsItWasByteForByte) {
  // The last case is JSON cut off before its closing brace. A program that could not read it might
  // be tempted to replace it with defaults, and that would show here.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string settings;
  } cases[] = {
      {"the simulated desktop",
       {"--platform", "sim", "--speed", "200", "--once"},
       kUserSettingsFile},
      {"in-app playback", {"play", "--speed", "200", "--headless"}, kUserSettingsFile},
      {"a file that cannot be parsed",
       {"--platform", "sim", "--speed", "200", "--once"},
       "{\"gapDurationMs\": 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramSession session;
    session.writeSettings(c.settings);
    // Taken after the file is written and before the program runs. The time also gives away a
    // rewrite with the very same bytes, which comparing the content would miss.
    const auto before = std::filesystem::last_write_time(session.settingsFile());
    const ProgramRun run = runProgram(c.arguments, session.environment());
    ASSERT_EQ(run.status, 0) << run.errors;
    // Without this a run that did nothing would pass, as it would leave the file alone too.
    EXPECT_FALSE(linesStartingWith(run, "[").empty());  // it did work
    EXPECT_EQ(testing::readFile(session.settingsFile()), c.settings);
    EXPECT_EQ(std::filesystem::last_write_time(session.settingsFile()), before);
    // One entry is the settings file itself, so a temporary or backup copy left beside it fails
    // the test.
    EXPECT_EQ(fileCount(session.settingsDirectory()), 1u);
  }
}

// No settings are written here, so the folder does not exist beforehand and could come only from
// the program.
TEST(DemoRunTest, ADemoMakesNoSettingsFolderWhereThereIsNone) {
  const ProgramSession session;
  const ProgramRun run =
      runProgram({"--platform", "sim", "--speed", "200", "--once"}, session.environment());
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(std::filesystem::exists(session.settingsDirectory()));
}

TEST(DemoRunTest, InAppPlaybackHonoursTheUsersGapSettings) {
  const struct {
    const char* name;
    std::string settings;
    std::string summary;
    bool gap;
  } cases[] = {
      {"no settings", "", "with a silent gap of 450 ms before each", true},
      {"a gap of its own", R"({"gapDurationMs": 250})", "with a silent gap of 250 ms before each",
       true},
      {"no gap", R"({"gapDurationMs": 250, "consistentGapEnabled": false})", "without a gap",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramSession session;
    // An empty text stands for no file at all, not for an empty file, so the first case shows the
    // built-in gap of 450 ms.
    if (!c.settings.empty()) {
      session.writeSettings(c.settings);
    }
    const ProgramRun run =
        runProgram({"play", "--speed", "200", "--headless"}, session.environment());
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto summary = linesStartingWith(run, "Quorvane plays ");
    ASSERT_EQ(summary.size(), 1u);
    // Compares the end of the line alone, so the number of songs may change without breaking the
    // test.
    EXPECT_TRUE(summary[0].ends_with(" songs in-app, " + c.summary)) << summary[0];
    // The engine follows the switch itself: only a transition with a gap reports the formats.
    EXPECT_EQ(linesStartingWith(run, "[TransitionEngine] Current device format").empty(), !c.gap);
  }
}

TEST(DemoRunTest, TheDemoSharesNothingThroughAConfiguredDatabase) {
  const char* emulator = std::getenv("FIRESTORE_EMULATOR_HOST");
  // A variable that is set but empty counts as not set. The null test must come first, as the
  // second one reads through the pointer.
  if (emulator == nullptr || *emulator == '\0') {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set";
  }
  // The process id gives runs that go on at the same time projects of their own, so neither finds
  // documents of the other.
  const std::string project = "quorvane-demo-" + std::to_string(::getpid());
  const ProgramSession session;
  // For process 4711 this writes {"firestoreProjectId": "quorvane-demo-4711"}.
  session.writeSettings(R"({"firestoreProjectId": ")" + project + R"("})");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--platform", "sim", "--speed", "100", "--once"},
        std::vector<std::string>{"play", "--speed", "200", "--headless"}}) {
    SCOPED_TRACE(arguments.front());
    // The project is named in the settings file and again in the environment, so both ways of
    // configuring a database have to be ignored by the demos.
    const ProgramRun run = runProgram(
        arguments, session.environment({std::string("FIRESTORE_EMULATOR_HOST=") + emulator,
                                        "QUORVANE_FIRESTORE_PROJECT=" + project}));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.lines.front().find("shared database in memory (demo)"), std::string::npos)
        << run.lines.front();
  }
  const auto documents = testing::emulatorDocuments(emulator, project, "trackFormats");
  // An empty list proves something only if the runs and the fetch worked, so any failure recorded
  // so far ends the test here.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_TRUE(documents.empty()) << documents.dump();
}

}  // namespace
}  // namespace quorvane
