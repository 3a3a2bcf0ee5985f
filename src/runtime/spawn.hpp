#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "runtime/async_scope.hpp"
#include "runtime/executor.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// The caller's side of a spawned task: cancel it, and see whether it has finished.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::stop_source stopSource, std::shared_ptr<const std::atomic<bool>> finished);

  /// Requests cancellation; the task sees it at its next sleep or cancellation check.
  void cancel() const;
  [[nodiscard]] bool isCancelled() const;
  [[nodiscard]] bool isFinished() const;

 private:
  std::stop_source stopSource_{std::nostopstate};
  std::shared_ptr<const std::atomic<bool>> finished_;
};

/// Starts `task` detached: its first step runs as a work item of `executor`, and it owns
/// itself until it ends. A cancellation error ending it is expected and dropped; any other
/// error goes to the task error handler. It belongs to `scope` while it lives (stopped
/// with it); an executor that drops its next step unrun destroys it.
TaskHandle spawn(AsyncScope& scope, Executor& executor, Task<void> task,
                 std::stop_source stopSource = {});
/// As above, in the process's scope.
TaskHandle spawn(Executor& executor, Task<void> task, std::stop_source stopSource = {});

/// Replaces what happens with errors that end a spawned task (by default: a line on stderr).
/// Returns the handler it replaced.
using TaskErrorHandler = std::function<void(std::exception_ptr)>;
TaskErrorHandler setTaskErrorHandler(TaskErrorHandler handler);

}  // namespace quorvane
