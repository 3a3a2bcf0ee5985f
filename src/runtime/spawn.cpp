/*
 * Starts a task detached by wrapping it in a root coroutine whose frame owns the task and its
 * scope membership. The spawning call creates the root suspended, fills in its context and posts
 * its first resumption. Errors other than cancellation go to a replaceable process-wide handler,
 * and the returned handle shares only the stop state and a finished flag with the task.
 */
#include "runtime/spawn.hpp"

#include <coroutine>
#include <mutex>
#include <utility>

#include "runtime/cancellation.hpp"
#include "runtime/resumption.hpp"
#include "runtime/work_error_report.hpp"

namespace quorvane {
namespace {

std::mutex handlerMutex;
// Both callers hold handlerMutex while they use the returned reference.
TaskErrorHandler& taskErrorHandler() {
  static TaskErrorHandler handler = [](std::exception_ptr error) {
    reportEscapedWorkError("spawned task", std::move(error));
  };
  return handler;
}

void reportTaskError(std::exception_ptr error) {
  TaskErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    // Copied so that the call below runs without the lock; a handler may then call
    // setTaskErrorHandler without deadlocking. An empty handler drops the error.
    handler = taskErrorHandler();
  }
  if (handler) {
    handler(std::move(error));
  }
}

/// The root of a spawned chain: started by hand, destroys itself when it ends.
class DetachedRoot {
 public:
  class promise_type : public PromiseBase {
   public:
    DetachedRoot get_return_object() noexcept {
      return DetachedRoot{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    // Holds the body back until spawn has set the context that the awaited task copies.
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Not suspending at the end lets the frame free itself, so the handle dangles from then on.
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportTaskError(std::current_exception()); }
  };

  std::coroutine_handle<promise_type> handle;
};

/// Marks the task finished and takes it out of its scope when the root frame goes: at its
/// end, or when an executor that shut down dropped it.
class RootLifetime {
 public:
  RootLifetime(AsyncScope& scope, std::stop_source stopSource,
               std::shared_ptr<std::atomic<bool>> finished)
      : membership_(scope, std::move(stopSource)), finished_(std::move(finished)) {}
  RootLifetime(const RootLifetime&) = delete;
  RootLifetime& operator=(const RootLifetime&) = delete;
  // The body runs before the members are destroyed, so the task already reads as finished when it
  // leaves its scope.
  ~RootLifetime() { finished_->store(true, std::memory_order_release); }

 private:
  AsyncScope::Membership membership_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

DetachedRoot runToCompletion(Task<void> task, std::unique_ptr<RootLifetime> lifetime) {
  try {
    co_await std::move(task);
  } catch (const CancellationError&) {
    // A cancelled task ends quietly.
  } catch (...) {
    reportTaskError(std::current_exception());
  }
  // Not reached when the frame is destroyed while suspended; the parameter's own destruction then
  // does the same.
  lifetime.reset();
}

}  // namespace

TaskHandle::TaskHandle(std::stop_source stopSource,
                       std::shared_ptr<const std::atomic<bool>> finished)
    : stopSource_(std::move(stopSource)), finished_(std::move(finished)) {}

void TaskHandle::cancel() const {
  // False for a default-constructed handle, which has no stop state.
  if (stopSource_.stop_possible()) {
    // request_stop is const-safe in practice; the source is a shared handle.
    std::stop_source source = stopSource_;
    source.request_stop();
  }
}

bool TaskHandle::isCancelled() const {
  return stopSource_.stop_requested();
}

bool TaskHandle::isFinished() const {
  return finished_ && finished_->load(std::memory_order_acquire);
}

TaskHandle spawn(AsyncScope& scope, Executor& executor, Task<void> task,
                 std::stop_source stopSource) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  DetachedRoot root =
      runToCompletion(std::move(task), std::make_unique<RootLifetime>(scope, stopSource, finished));
  // Must precede the post: the resumption reads the root from this context, and another thread may
  // start the task at once.
  root.handle.promise().context() = TaskContext{&executor, stopSource.get_token(), root.handle};
  postResumption(executor, root.handle);
  // The frame may already be gone here, so only spawn's own copies are used.
  return TaskHandle(std::move(stopSource), std::move(finished));
}

TaskHandle spawn(Executor& executor, Task<void> task, std::stop_source stopSource) {
  return spawn(AsyncScope::process(), executor, std::move(task), std::move(stopSource));
}

TaskErrorHandler setTaskErrorHandler(TaskErrorHandler handler) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(taskErrorHandler(), std::move(handler));
}

}  // namespace quorvane
