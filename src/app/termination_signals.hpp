#pragma once

#include <functional>
#include <thread>

namespace quorvane {

/// Turns SIGINT and SIGTERM into a call of `onSignal` on a thread of its own.
/// Construct it before any other thread starts: the signals are blocked for the calling
/// thread and every thread created after it, so only this watcher receives them.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void watch();

  std::function<void(int)> onSignal_;
  std::thread watcher_;
};

}  // namespace quorvane
