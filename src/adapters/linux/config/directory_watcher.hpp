#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/wake_up_descriptor.hpp"

namespace quorvane {

/// Watches directories for a file of a given name being written, replaced, created or
/// removed, on a thread of its own that sleeps until the kernel reports something, and calls
/// `changed` there for each batch of such events. `changed` must only note the change and
/// return (post the work elsewhere). A directory that cannot be watched is skipped.
class DirectoryWatcher {
 public:
  DirectoryWatcher(const std::vector<std::filesystem::path>& directories, std::string fileName,
                   std::function<void()> changed);
  /// Stops the thread; `changed` is not called any more once this returns.
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  /// False when no directory could be watched.
  [[nodiscard]] bool isWatching() const { return thread_.joinable(); }

 private:
  void run();
  [[nodiscard]] bool namesTheFile(const char* events, std::size_t length) const;

  std::string fileName_;
  std::function<void()> changed_;
  int inotify_ = -1;
  WakeUpDescriptor wake_;
  std::thread thread_;
};

}  // namespace quorvane
