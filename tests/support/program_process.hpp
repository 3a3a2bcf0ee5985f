#pragma once

// The program run as a child process by the integration tests, in a session of the test's
// own: its own home, configuration, runtime directory (and so its own instance lock), and no
// shared database unless the test names one.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temporary_directory.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX names it

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;

/// The settings file of a user who has made choices, learnt a format ("A|B|C": 16 bit,
/// 44.1 kHz) and named a shared database of their own.
constexpr const char* kUserSettingsFile =
    R"({"gapDurationMs": 300, "showSongInfo": true, "firestoreProjectId": "users-project",)"
    "\n"
    R"( "AudioFormatCache": {"$data": "eyJBfEJ8QyI6eyJzYW1wbGVSYXRlIjo0NDEwMCwiYml0RGVwdGgiOjE2LCJsZWFybmVkQXQiOjcwMDAwMDAwMH19"}})"
    "\n";

/// The directories of a user session under one temporary directory.
class ProgramSession {
 public:
  ProgramSession() {
    for (const auto& directory : {home(), configHome(), runtimeDirectory(), systemConfig()}) {
      std::filesystem::create_directories(directory);
    }
    std::filesystem::permissions(runtimeDirectory(), std::filesystem::perms::owner_all);
  }

  [[nodiscard]] std::filesystem::path home() const { return root_.path() / "home"; }
  [[nodiscard]] std::filesystem::path configHome() const { return home() / ".config"; }
  /// Where the program keeps its switch history.
  [[nodiscard]] std::filesystem::path stateHome() const { return home() / ".local" / "state"; }
  [[nodiscard]] std::filesystem::path runtimeDirectory() const { return root_.path() / "run"; }
  [[nodiscard]] std::filesystem::path systemConfig() const { return root_.path() / "xdg"; }
  [[nodiscard]] std::filesystem::path settingsDirectory() const {
    return configHome() / "quorvane";
  }
  [[nodiscard]] std::filesystem::path settingsFile() const {
    return settingsDirectory() / "defaults.json";
  }

  /// Writes the settings file with `contents`.
  void writeSettings(const std::string& contents) const {
    std::filesystem::create_directories(settingsDirectory());
    writeFile(settingsFile(), contents);
  }

  /// The variables that put the program into this session, then `extra` ("NAME=value"
  /// sets, "NAME" alone unsets).
  [[nodiscard]] std::vector<std::string> environment(
      const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> variables{
        "HOME=" + home().string(),
        "XDG_CONFIG_HOME=" + configHome().string(),
        "XDG_STATE_HOME=" + stateHome().string(),
        "XDG_CONFIG_DIRS=" + systemConfig().string(),
        "XDG_RUNTIME_DIR=" + runtimeDirectory().string(),
        "PIPEWIRE_RUNTIME_DIR",  // no audio graph but one the test names
        "PIPEWIRE_REMOTE",
        "QUORVANE_FIRESTORE_PROJECT",
        "QUORVANE_FIRESTORE_API_KEY",
        "FIRESTORE_EMULATOR_HOST",
    };
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
  }

 private:
  TemporaryDirectory root_;
};

/// The program as a child process whose standard output the test reads line by line, and
/// whose standard error it keeps.
class ProgramProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;
    /// Changes to the test's own environment: "NAME=value" sets, "NAME" alone unsets.
    std::vector<std::string> environment;
    bool ignoreInterrupt = false;  // as a shell starts a background job
    /// Files may grow to this many bytes at most: a write beyond fails (EFBIG), also for
    /// a user whom no permission stops.
    std::optional<rlim_t> fileSizeLimit;
  };

  ProgramProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                 bool ignoreInterrupt = false)
      : ProgramProcess(Options{.arguments = std::move(arguments),
                               .environment = std::move(environment),
                               .ignoreInterrupt = ignoreInterrupt,
                               .fileSizeLimit = std::nullopt}) {}

  explicit ProgramProcess(const Options& options) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> variables = childEnvironment(options.environment);
    std::vector<char*> envp;
    for (auto& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments{QUORVANE_BINARY};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      if (options.ignoreInterrupt) {
        std::signal(SIGINT, SIG_IGN);
      }
      if (options.fileSizeLimit) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the program
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(QUORVANE_BINARY, argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    output_ = out[0];
    errors_ = err[0];
  }
  ~ProgramProcess() {
    if (!exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
    close(errors_);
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
  [[nodiscard]] pid_t pid() const { return pid_; }
  /// Its resident memory in kilobytes; 0 once it has gone.
  [[nodiscard]] long residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) {
        return std::atol(line.c_str() + 6);
      }
    }
    return 0;
  }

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

  /// Whether the program still runs.
  [[nodiscard]] bool isRunning() {
    if (exitStatus_) {
      return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    return true;
  }

  [[nodiscard]] std::size_t countLines(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& line : lines_) {
      count += line.starts_with(prefix) ? 1 : 0;
    }
    return count;
  }
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  /// What the program wrote to standard error so far.
  [[nodiscard]] const std::string& errors() const { return errorText_; }

 private:
  static std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      variables.emplace_back(*variable);
    }
    for (const auto& change : changes) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(variables, [&name](const std::string& v) { return v.starts_with(name + "="); });
      if (change.find('=') != std::string::npos) {
        variables.push_back(change);
      }
    }
    return variables;
  }

  /// Reads what is there into lines; false at the end of the output or the deadline.
  bool readSome(Clock::time_point deadline) {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0) || output_ < 0) {
        return false;
      }
      pollfd requests[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
      const nfds_t count = errors_ >= 0 ? 2 : 1;
      if (poll(requests, count, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buffer[4096];
      if (count == 2 && requests[1].revents != 0) {
        const ssize_t read = ::read(errors_, buffer, sizeof buffer);
        if (read > 0) {
          errorText_.append(buffer, static_cast<std::size_t>(read));
        } else {
          close(errors_);
          errors_ = -1;
        }
      }
      if (requests[0].revents == 0) {
        continue;
      }
      const ssize_t read = ::read(output_, buffer, sizeof buffer);
      if (read <= 0) {
        // The end of the output: what is left on standard error is read too.
        while (errors_ >= 0) {
          const ssize_t rest = ::read(errors_, buffer, sizeof buffer);
          if (rest <= 0) {
            close(errors_);
            errors_ = -1;
          } else {
            errorText_.append(buffer, static_cast<std::size_t>(rest));
          }
        }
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
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::string errorText_;
  std::optional<int> exitStatus_;
};

/// What a run of the program to its end gave.
struct ProgramRun {
  /// The exit status; empty when it did not end within the time allowed.
  std::optional<int> status;
  std::vector<std::string> lines;
  std::string errors;
};

/// Runs the program with `arguments` to its end, for `limit` at most.
inline ProgramRun runProgram(std::vector<std::string> arguments,
                             std::vector<std::string> environment,
                             Clock::duration limit = std::chrono::seconds(60),
                             std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  ProgramProcess program(ProgramProcess::Options{.arguments = std::move(arguments),
                                                 .environment = std::move(environment),
                                                 .ignoreInterrupt = false,
                                                 .fileSizeLimit = fileSizeLimit});
  ProgramRun run;
  run.status = program.waitForExit(limit);
  run.lines = program.lines();
  run.errors = program.errors();
  return run;
}

}  // namespace quorvane::testing
