#pragma once

#include <functional>
#include <thread>

namespace quorvane {

/// Turns SIGINT and SIGTERM into a call of `onSignal` on a thread of its own; `onSignal`
/// only hands over to the event loop (it must be safe from any thread).
class TerminationSignals {
 public:
  /// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts
  /// later, so that only the watcher receives them: call it first thing in `main()`. Their
  /// handling is reset to the default first, since a shell starts a background job with
  /// SIGINT ignored, and an ignored signal is discarded even while blocked.
  static void blockInThisThread();
  /// Undoes `blockInThisThread()`, for a run that starts no watcher.
  static void unblockInThisThread();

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
