#pragma once

#include <chrono>

#include "runtime/executor.hpp"

namespace quorvane {

/// Hands out the executors the services run on and the clock they read dates from.
/// A real scheduler runs threads; a manual one runs virtual time for tests.
class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  virtual ~Scheduler() = default;

  /// The main thread: notifications, interface work, listener hand-offs.
  virtual Executor& main() = 0;
  /// Global queue of utility quality (background preparation work).
  virtual Executor& utility() = 0;
  /// Global queue of user-initiated quality (work the user is waiting for).
  virtual Executor& userInitiated() = 0;
  /// The shared pool that asynchronous tasks run on.
  virtual Executor& pool() = 0;

  [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
};

}  // namespace quorvane
