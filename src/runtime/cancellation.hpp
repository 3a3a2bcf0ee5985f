#pragma once

#include <concepts>
#include <coroutine>
#include <stdexcept>
#include <stop_token>

#include "runtime/task_context.hpp"

namespace quorvane {

/// Thrown inside a task once its cancellation has been requested: by `sleep` (also while
/// sleeping) and by `checkCancellation()`.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("task cancelled") {}
};

/// `co_await currentStopToken()`: the stop token of the running task, without suspending.
class CurrentStopToken {
 public:
  bool await_ready() const noexcept { return false; }
  template <std::derived_from<PromiseBase> P>
  bool await_suspend(std::coroutine_handle<P> handle) noexcept {
    token_ = handle.promise().context().stopToken;
    return false;
  }
  std::stop_token await_resume() const noexcept { return token_; }

 private:
  std::stop_token token_;
};

inline CurrentStopToken currentStopToken() {
  return {};
}

/// `co_await checkCancellation()`: throws `CancellationError` when the task is cancelled.
class CancellationCheck : public CurrentStopToken {
 public:
  void await_resume() const {
    if (CurrentStopToken::await_resume().stop_requested()) {
      throw CancellationError();
    }
  }
};

inline CancellationCheck checkCancellation() {
  return {};
}

}  // namespace quorvane
