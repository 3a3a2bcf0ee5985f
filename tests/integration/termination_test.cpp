// Starts the program on the real runtime, stops it with a termination signal and checks
// that it winds down cleanly: the reports to the shared database answered, its last lines
// written, exit status 0.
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
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/emulator_documents.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The program as a child process whose standard output the test reads line by line.
class ProgramProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    bool ignoreInterrupt = false;          // as a shell starts a background job
  };

  explicit ProgramProcess(const Options& options) {
    int fds[2];
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      for (const auto& variable : options.environment) {
        putenv(const_cast<char*>(variable.c_str()));  // NOLINT: the child execs at once
      }
      if (options.ignoreInterrupt) {
        std::signal(SIGINT, SIG_IGN);
      }
      std::vector<char*> argv{const_cast<char*>(QUORVANE_BINARY)};
      for (const auto& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      execv(QUORVANE_BINARY, argv.data());
      _exit(127);
    }
    close(fds[1]);
    output_ = fds[0];
  }
  ~ProgramProcess() {
    if (!exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  /// Reads lines until one starts with `prefix`; false when none came within `limit`.
  bool waitForLine(std::string_view prefix, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& line : lines_) {
        if (line.starts_with(prefix)) {
          return true;
        }
      }
      if (!readSome(deadline)) {
        return false;
      }
    }
    return false;
  }

  void sendSignal(int signal) const { kill(pid_, signal); }

  /// The exit status once the program ended within `limit` (-1 when a signal ended it).
  std::optional<int> waitForExit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (readSome(deadline)) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
      }
      poll(nullptr, 0, 20);
    }
    return std::nullopt;
  }

  [[nodiscard]] std::size_t countLines(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& line : lines_) {
      count += line.starts_with(prefix) ? 1 : 0;
    }
    return count;
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  /// Reads what is there into lines; false at the end of the output or the deadline.
  bool readSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      return false;
    }
    pollfd request{output_, POLLIN, 0};
    if (poll(&request, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t read = ::read(output_, buffer, sizeof buffer);
    if (read <= 0) {
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(read));
    for (std::size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n')) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> exitStatus_;
};

/// A settings folder of the test's own: the program never touches the user's.
std::string temporaryConfigHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-term-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

struct SignalCase {
  const char* name;
  int signal;
  bool ignoreInterrupt;

  friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class TerminationTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationTest, TheProgramOnTheRealRuntimeStopsCleanly) {
  ProgramProcess program({{"--platform", "auto", "--headless"},
                          {"XDG_CONFIG_HOME=" + temporaryConfigHome(),
                           "FIRESTORE_EMULATOR_HOST=", "QUORVANE_FIRESTORE_PROJECT="},
                          GetParam().ignoreInterrupt});
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s));
  program.sendSignal(GetParam().signal);
  const auto status = program.waitForExit(20s);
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
                           return std::string(info.param.name) +
                                  (info.param.ignoreInterrupt ? "AsABackgroundJob" : "");
                         });

TEST(TerminationWithDatabaseTest, ReportsOnTheirWayAreAnsweredBeforeTheProgramEnds) {
  const char* emulator = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (emulator == nullptr || *emulator == '\0') {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set";
  }
  const std::string project = "quorvane-term-" + std::to_string(::getpid());
  ProgramProcess program(
      {{"--platform", "auto", "--headless"},
       {"XDG_CONFIG_HOME=" + temporaryConfigHome(), "QUORVANE_FIRESTORE_PROJECT=" + project},
       false});
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s));
  EXPECT_NE(program.lines().front().find("database=firestore-emulator"), std::string::npos);
  // The first learnt format is reported at once: stop while its report is on its way.
  ASSERT_TRUE(program.waitForLine("[Cache] SAVE ", 30s));
  program.sendSignal(SIGTERM);
  const auto status = program.waitForExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");

  const auto documents = testing::emulatorDocuments(emulator, project, "trackFormats");
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(documents.size(), program.countLines("[Cache] SAVE "));
}

}  // namespace
}  // namespace quorvane
