#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace quorvane::bench {

struct Usage {
  double cpuSeconds = 0;
  long contextSwitches = 0;
};

/// CPU time of the process, and the context switches of all its threads (a thread that
/// wakes from a wait counts one).
inline Usage currentUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Usage result;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        result.contextSwitches += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return result;
}

}  // namespace quorvane::bench
