#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::bench {

struct Usage {
  double cpuSeconds = 0;
  long contextSwitches = 0;
};

/// The context switches of all the threads of the process under `/proc/<pid>` (a thread
/// that wakes from a wait counts one).
inline long contextSwitchesOf(const std::filesystem::path& process) {
  long switches = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return switches;
}

/// CPU time of the process, and the context switches of all its threads.
inline Usage currentUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Usage result;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.contextSwitches = contextSwitchesOf("/proc/self");
  return result;
}

/// The same of another process: its CPU time from /proc (user and system), and its threads'
/// context switches.
inline Usage usageOf(pid_t pid) {
  Usage result;
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  std::ifstream stat(process / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) {
    return result;  // gone
  }
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 1; fields >> field && index <= 13; ++index) {
    if (index >= 12) {
      ticks += std::stod(field);
    }
  }
  result.cpuSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  result.contextSwitches = contextSwitchesOf(process);
  return result;
}

}  // namespace quorvane::bench
