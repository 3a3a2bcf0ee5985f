// The terminal commands of the real program on a settings file of the test's own.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/program_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kUserSettingsFile;
using testing::ProgramProcess;
using testing::ProgramRun;
using testing::ProgramSession;
using testing::readFile;
using testing::runProgram;

// Counts the entries directly inside `directory`, with a subfolder as one and hidden names
// included, so a temporary or backup file left beside the settings file shows up as a count above
// 1. The iterator throws if the folder does not exist.
std::size_t fileCount(const fs::path& directory) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// Each of the three commands meets each of the two obstacles, six runs in all, every one in a
// session of its own so that no run sees what another left behind. A failed change has to give
// exit status 1, name both the cause and the command, and leave the settings file byte for byte as
// it was with nothing beside it.
TEST(TerminalCommandsTest, AChangeThatCouldNotBeStoredSaysWhyAndFails) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  } commands[] = {
      {"write",
       {"defaults", "write", "label", "text"},
       "quorvane defaults: 'label' could not be stored"},
      {"delete",
       {"defaults", "delete", "gapDurationMs"},
       "quorvane defaults: the removal of 'gapDurationMs' could not be stored"},
      {"forget",
       {"cache", "forget", "A|B|C"},
       "quorvane cache: forgetting 'A|B|C' could not be stored"},
  };
  // Ways a change cannot be stored, whoever runs the test (root too).
  const struct {
    const char* name;
    bool readOnlyFile;
    // 0 is a real limit here, under which a write cannot add a single byte, so "no limit" needs
    // the empty optional and cannot be written as 0.
    std::optional<rlim_t> fileSizeLimit;
    std::string reason;
  } ways[] = {
      {"no file may grow", false, 0, "File too large"},
      {"a read-only settings file", true, std::nullopt, "is read-only"},
  };
  for (const auto& way : ways) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(way.name) + ": " + command.name);
      const ProgramSession session;
      session.writeSettings(kUserSettingsFile);
      // Reading the entry first shows that the program finds this settings file and that "forget"
      // has something to remove. Without it, a later failure could come from a missing entry and
      // not from the storing.
      const ProgramRun learnt = runProgram({"cache", "get", "A|B|C"}, session.environment());
      ASSERT_EQ(learnt.lines, std::vector<std::string>{"16bit/44.1kHz"}) << learnt.errors;
      // The permissions are replaced, not added to, so even the owner loses the right to write.
      // The folder stays writable and root passes over the file's mode, so the refusal expected
      // here has to come from the program heeding that mode.
      if (way.readOnlyFile) {
        fs::permissions(session.settingsFile(), fs::perms::owner_read);
      }
      const ProgramRun run =
          runProgram(command.arguments, session.environment(), 20s, way.fileSizeLimit);
      ASSERT_EQ(run.status, 1) << run.errors;
      EXPECT_NE(run.errors.find(way.reason), std::string::npos) << run.errors;
      // The added newline pins the end of the message: nothing may follow it on its line.
      EXPECT_NE(run.errors.find(command.message + "\n"), std::string::npos) << run.errors;
      EXPECT_EQ(readFile(session.settingsFile()), kUserSettingsFile);
      EXPECT_EQ(fileCount(session.settingsDirectory()), 1u);
    }
  }
}

TEST(TerminalCommandsTest, AWriteWhereNoSettingsFolderCanBeMadeFails) {
  const ProgramSession session;
  // A file where the settings folder should be: refused also to a user who may write anywhere.
  testing::writeFile(session.settingsDirectory(), "");
  // The folder's path is taken by an empty file, so it can be neither created nor entered. Two
  // messages are looked for: the failed write itself and the command's own line naming the key.
  const ProgramRun run =
      runProgram({"defaults", "write", "showSongInfo", "-bool", "yes"}, session.environment());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("could not be written"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("quorvane defaults: 'showSongInfo' could not be stored\n"),
            std::string::npos)
      << run.errors;
}

TEST(TerminalCommandsTest, AWriteIntoAReadOnlyFolderFails) {
  // The effective user is the one whose rights count when a file is opened.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into a read-only folder anyway";
  }
  const ProgramSession session;
  session.writeSettings(kUserSettingsFile);
  // Read and execute still let the program find and load the settings file, whose own mode is
  // untouched, but no entry can be created, renamed or removed in the folder.
  fs::permissions(session.settingsDirectory(), fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramRun run =
      runProgram({"defaults", "write", "gapDurationMs", "-int", "500"}, session.environment());
  // Given back before the first check, so that the file can be deleted again whatever the checks
  // find.
  fs::permissions(session.settingsDirectory(), fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("quorvane defaults: 'gapDurationMs' could not be stored\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(readFile(session.settingsFile()), kUserSettingsFile);
}

TEST(TerminalCommandsTest, CommandsThatReadLeaveACorruptFileWhereItIs) {
  // Cut off before the closing brace, so it is not valid JSON although the key and a digit are
  // there: asking for gapDurationMs has to fail, not answer 3.
  const std::string corrupt = "{\"gapDurationMs\": 3";
  const struct {
    std::vector<std::string> arguments;
    // Listing everything succeeds even with nothing readable, while asking for one key or one
    // track ends with 1.
    int status;
  } commands[] = {
      {{"defaults", "read"}, 0},
      {{"defaults", "read", "gapDurationMs"}, 1},
      {{"cache", "list"}, 0},
      {{"cache", "get", "A|B|C"}, 1},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.arguments[1]);
    const ProgramSession session;
    session.writeSettings(corrupt);
    const ProgramRun run = runProgram(command.arguments, session.environment());
    EXPECT_EQ(run.status, command.status) << run.errors;
    EXPECT_EQ(readFile(session.settingsFile()), corrupt);
    // No copy of the corrupt file may appear beside it either.
    EXPECT_EQ(fileCount(session.settingsDirectory()), 1u);
  }
  // With no settings at all, a read must not create the folder as a side effect.
  const ProgramSession bare;
  EXPECT_EQ(runProgram({"defaults", "read"}, bare.environment()).status, 0);
  EXPECT_FALSE(fs::exists(bare.settingsDirectory()));
}

// The session has no PipeWire: the commands that need a device, and the program asked for
// the desktop's, say so and end; "auto" runs the demo instead.
TEST(TerminalCommandsTest, WithoutPipeWireTheDeviceCommandsSaySo) {
  const ProgramSession session;
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"status"}, "quorvane status: no PipeWire answers in this session"},
      {{"set", "96000", "24"}, "quorvane set: no PipeWire answers in this session"},
      {{"set", "auto"}, "quorvane set: no PipeWire answers in this session"},
      {{"--platform", "linux", "--headless"}, "quorvane: no PipeWire answers in this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ProgramRun run = runProgram(c.arguments, session.environment());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.errors.starts_with(c.error)) << run.errors;
  }
  ProgramProcess demo({"--platform", "auto", "--headless"}, session.environment());
  // The demo keeps running, so the test waits for its first output and not for its end. Stopping
  // here on failure also keeps front() below from being called on an empty list.
  ASSERT_TRUE(demo.waitForLine("Quorvane ", std::chrono::seconds(20))) << demo.errors();
  EXPECT_NE(demo.lines().front().find("audio simulated (no PipeWire answers)"), std::string::npos)
      << demo.lines().front();
}

// No sound server: "doctor" answers at once with the one problem that matters, and fails.
TEST(TerminalCommandsTest, WithoutPipeWireTheDoctorNamesTheOneProblem) {
  const ProgramSession session;
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = runProgram({"doctor"}, session.environment());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1);
  // front() and back() below need at least one line.
  ASSERT_FALSE(run.lines.empty()) << run.errors;
  EXPECT_TRUE(run.lines.front().starts_with(
      "[problem] sound server: No sound server answers: no PipeWire answers in this session"))
      << run.lines.front();
  EXPECT_EQ(run.lines.back(), "Something stands between the track and the device.");
  // Printed, not held to: a loaded machine must not fail the test on it.
  std::printf(
      "doctor without PipeWire: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(TerminalCommandsTest, AutostartWritesAndRemovesTheUsersEntry) {
  const ProgramSession session;
  const fs::path entry = session.configHome() / "autostart" / "quorvane.desktop";

  const ProgramRun on = runProgram({"--autostart", "on"}, session.environment());
  ASSERT_EQ(on.status, 0) << on.errors;
  EXPECT_EQ(on.lines, std::vector<std::string>{"Quorvane starts with the desktop session: wrote " +
                                               entry.string()});
  // The newlines on both sides make this a whole line: the resolved absolute path of the binary,
  // with no arguments after it.
  EXPECT_NE(readFile(entry).find("\nExec=" + fs::canonical(QUORVANE_BINARY).string() + "\n"),
            std::string::npos)
      << readFile(entry);

  const ProgramRun off = runProgram({"--autostart", "off"}, session.environment());
  ASSERT_EQ(off.status, 0) << off.errors;
  EXPECT_FALSE(fs::exists(entry));

  // Where the system starts Quorvane, off hides its entry.
  fs::create_directories(session.systemConfig() / "autostart");
  testing::writeFile(session.systemConfig() / "autostart" / "quorvane.desktop",
                     "[Desktop Entry]\n");
  // The previous "off" removed the user's entry, so the file read below was written by this run.
  // It has the same name as the system's entry, which is how a user's autostart file takes
  // precedence over it.
  const ProgramRun hidden = runProgram({"--autostart", "off"}, session.environment());
  ASSERT_EQ(hidden.status, 0) << hidden.errors;
  EXPECT_NE(readFile(entry).find("\nHidden=true\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
