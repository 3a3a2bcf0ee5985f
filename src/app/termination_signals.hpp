#pragma once

#include <functional>
#include <thread>

#include "support/wake_up_descriptor.hpp"

namespace quorvane {

/// Turns SIGINT and SIGTERM into a call of `onSignal` on a thread of its own; `onSignal`
/// only hands over to the event loop (it must be safe from any thread).
///
/// The signals are caught, not blocked: a handler writes their number into a pipe the
/// watcher reads. So no thread and no child process inherits them blocked (a child's caught
/// signals return to their default at exec), and the watcher is stopped through a
/// descriptor of its own that no other process can write.
class TerminationSignals {
 public:
  /// Catches SIGINT and SIGTERM from now on, keeping them for the watcher started later:
  /// call it first thing in `main()`. (A shell starts a background job with SIGINT ignored;
  /// catching it undoes that.)
  static void catchFromNow();
  /// Gives SIGINT and SIGTERM back their default action, for a run that starts no watcher.
  static void restoreDefaults();

  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void watch();

  std::function<void(int)> onSignal_;
  WakeUpDescriptor stop_;
  std::thread watcher_;
};

}  // namespace quorvane
