// Runs the program on its simulated desktop, sped up, and reads what it prints.
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/emulator_documents.hpp"

namespace quorvane {
namespace {

struct ProgramRun {
  int status = -1;
  std::vector<std::string> lines;
};

ProgramRun runProgram(const std::string& arguments, const std::string& environment = "") {
  const std::string command =
      environment + " " + std::string(QUORVANE_BINARY) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ProgramRun run;
  if (pipe == nullptr) {
    return run;
  }
  std::string output;
  std::array<char, 4096> buffer{};
  while (const std::size_t read = fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    run.lines.push_back(line);
  }
  return run;
}

std::vector<std::string> linesStartingWith(const ProgramRun& run, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& line : run.lines) {
    if (line.starts_with(prefix)) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(DemoRunTest, TheDemoLearnsOnTheFirstPassAndHitsOnTheSecond) {
  const ProgramRun run = runProgram("--platform sim --speed 200 --once");
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.lines.front().starts_with("Quorvane ")) << run.lines.front();

  const auto cache = linesStartingWith(run, "[Cache] ");
  ASSERT_EQ(cache.size(), 12u + 3u + 12u);  // first pass with three SAVE lines, then 12 hits
  EXPECT_TRUE(cache[0].starts_with("[Cache] MISS \"Low Tide\""));
  EXPECT_TRUE(cache[1].starts_with("[Cache] SAVE \"Low Tide\""));
  for (std::size_t i = 15; i < cache.size(); ++i) {
    EXPECT_TRUE(cache[i].starts_with("[Cache] HIT ")) << cache[i];
  }
  EXPECT_FALSE(linesStartingWith(run, "[Detect] ").empty());
  EXPECT_FALSE(linesStartingWith(run, "[Next] ").empty());
}

TEST(DemoRunTest, LearntFormatsAreSharedThroughTheConfiguredDatabase) {
  const char* emulator = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (emulator == nullptr || *emulator == '\0') {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set";
  }
  const std::string project = "quorvane-demo-" + std::to_string(::getpid());
  const ProgramRun run =
      runProgram("--platform sim --speed 100 --once", "QUORVANE_FIRESTORE_PROJECT=" + project);
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.lines.front().find("database=firestore-emulator"), std::string::npos);

  const auto documents = testing::emulatorDocuments(emulator, project, "trackFormats");
  ASSERT_FALSE(::testing::Test::HasFailure());
  // One document per learnt format: the first track of each album.
  EXPECT_EQ(documents.size(), linesStartingWith(run, "[Cache] SAVE ").size());
  EXPECT_GE(documents.size(), 3u);
  for (const auto& document : documents) {
    EXPECT_TRUE(document["fields"].contains("sampleRate"));
    EXPECT_EQ(document["fields"]["reportCount"]["integerValue"], "1");
  }
}

}  // namespace
}  // namespace quorvane
