#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/cancellation.hpp"
#include "runtime/executor.hpp"
#include "runtime/resumption.hpp"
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
    auto wake = std::make_shared<Wake>(handle, context.root, *context.executor);
    wake_ = wake;
    context.executor->postAfter(delay_, [timer = std::make_shared<Timer>(wake)] { timer->fire(); });
    wake->stopCallback.emplace(context.stopToken, StopTrigger{wake.get()});
    // A trigger that won during set-up could not resume the task: go on without suspending.
    return !wake->finishSetUp();
  }

  void await_resume() {
    // Deregisters; waits if a stop request is still inside the callback on another thread.
    wake_->stopCallback.reset();
    const bool abandoned = wake_->abandoned.load(std::memory_order_acquire);
    wake_.reset();
    if (abandoned || stopToken_.stop_requested()) {
      throw CancellationError();
    }
  }

 private:
  /// Resumes the task once the set-up has finished and one trigger (the timer or the stop
  /// request) has won; whichever of the two comes last does it. A timer dropped unrun (its
  /// executor shut down) wins as well, and ends the task instead of resuming it.
  struct Wake;
  struct StopTrigger {
    Wake* wake;
    void operator()() const noexcept { wake->trigger(Wake::Trigger::stop); }
  };
  struct Wake {
    enum class Trigger { timer, stop };

    Wake(std::coroutine_handle<> handle, std::coroutine_handle<> root, Executor& executor)
        : handle(handle), root(root), executor(executor) {}

    void trigger(Trigger trigger) {
      if (claimed.exchange(true, std::memory_order_acq_rel) || !releaseOne()) {
        return;
      }
      if (trigger == Trigger::timer) {
        handle.resume();  // the timer already runs on the task's executor
      } else {
        executor.post(Resumption(handle, root));
      }
    }
    void abandon() {
      if (claimed.exchange(true, std::memory_order_acq_rel)) {
        return;  // the stop request resumes the task
      }
      abandoned.store(true, std::memory_order_release);
      if (releaseOne() && root) {
        root.destroy();  // else the set-up goes on and ends the task as cancelled
      }
    }
    bool finishSetUp() { return releaseOne(); }
    bool releaseOne() { return pending.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    std::coroutine_handle<> handle;
    std::coroutine_handle<> root;
    Executor& executor;
    std::atomic<bool> claimed{false};
    std::atomic<bool> abandoned{false};
    std::atomic<int> pending{2};
    std::optional<std::stop_callback<StopTrigger>> stopCallback;
  };
  /// The timer's work item; dropped unrun, it abandons the sleep.
  struct Timer {
    explicit Timer(std::shared_ptr<Wake> wake) : wake(std::move(wake)) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() {
      if (!fired) {
        wake->abandon();
      }
    }
    void fire() {
      fired = true;
      wake->trigger(Wake::Trigger::timer);
    }

    std::shared_ptr<Wake> wake;
    bool fired = false;
  };

  Duration delay_;
  std::stop_token stopToken_;
  std::shared_ptr<Wake> wake_;
};

inline SleepAwaiter sleep(Duration delay) {
  return SleepAwaiter(delay);
}

}  // namespace quorvane
