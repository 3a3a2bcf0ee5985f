#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>

#include "runtime/cancellation.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_context.hpp"

namespace quorvane {

/// `co_await sleep(d)`: resumes on the task's executor after `d` of that executor's clock,
/// or earlier with a `CancellationError` once the task is cancelled.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(Duration delay) : delay_(delay) {}

  bool await_ready() const noexcept { return false; }

  template <std::derived_from<PromiseBase> P>
  bool await_suspend(std::coroutine_handle<P> handle) {
    const TaskContext context = handle.promise().context();
    stopToken_ = context.stopToken;
    auto wake = std::make_shared<Wake>(handle, *context.executor);
    wake_ = wake;
    context.executor->postAfter(delay_, [wake] { wake->trigger(Wake::Trigger::timer); });
    wake->stopCallback.emplace(context.stopToken, StopTrigger{wake.get()});
    // A trigger that won during set-up could not resume the task: go on without suspending.
    return !wake->finishSetUp();
  }

  void await_resume() {
    // Deregisters; waits if a stop request is still inside the callback on another thread.
    wake_->stopCallback.reset();
    wake_.reset();
    if (stopToken_.stop_requested()) {
      throw CancellationError();
    }
  }

 private:
  /// Resumes the task once the set-up has finished and one trigger (the timer or the stop
  /// request) has won; whichever of the two comes last does it.
  struct Wake;
  struct StopTrigger {
    Wake* wake;
    void operator()() const noexcept { wake->trigger(Wake::Trigger::stop); }
  };
  struct Wake {
    enum class Trigger { timer, stop };

    Wake(std::coroutine_handle<> handle, Executor& executor) : handle(handle), executor(executor) {}

    void trigger(Trigger trigger) {
      if (claimed.exchange(true, std::memory_order_acq_rel) || !releaseOne()) {
        return;
      }
      if (trigger == Trigger::timer) {
        handle.resume();  // the timer already runs on the task's executor
      } else {
        executor.post([h = handle] { h.resume(); });
      }
    }
    bool finishSetUp() { return releaseOne(); }
    bool releaseOne() { return pending.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    std::coroutine_handle<> handle;
    Executor& executor;
    std::atomic<bool> claimed{false};
    std::atomic<int> pending{2};
    std::optional<std::stop_callback<StopTrigger>> stopCallback;
  };

  Duration delay_;
  std::stop_token stopToken_;
  std::shared_ptr<Wake> wake_;
};

inline SleepAwaiter sleep(Duration delay) {
  return SleepAwaiter(delay);
}

}  // namespace quorvane
