#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/executor.hpp"
#include "runtime/resumption.hpp"
#include "runtime/task_context.hpp"

namespace quorvane {

/// A value that one task waits for and several parties may race to provide (a hardware
/// confirmation against a time-out, say). It is completed exactly once: completing takes
/// and clears the waiting task in one step under one lock, so exactly one completer wins
/// and the task resumes once, as a work item of the executor it waited on. Completing
/// before the task waits is fine; the task then goes on without suspending.
/// Share it through a `std::shared_ptr` between the waiter and the completers.
template <typename T = void>
class OneShotContinuation {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  /// True for the one call that completed it.
  bool complete(Value value) { return settle(Outcome{std::in_place_index<0>, std::move(value)}); }
  bool complete() requires std::is_void_v<T> { return settle(Outcome{std::in_place_index<0>}); }
  bool completeWithError(std::exception_ptr error) {
    return settle(Outcome{std::in_place_index<1>, std::move(error)});
  }

  [[nodiscard]] bool isCompleted() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }

  /// `co_await continuation.wait()`: the value, or the error rethrown. One waiter only.
  auto wait() { return Awaiter{*this}; }

 private:
  using Outcome = std::variant<Value, std::exception_ptr>;

  struct Awaiter {
    OneShotContinuation& owner;

    bool await_ready() const { return owner.isCompleted(); }
    template <std::derived_from<PromiseBase> P>
    bool await_suspend(std::coroutine_handle<P> handle) {
      std::lock_guard lock(owner.mutex_);
      if (owner.outcome_) {
        return false;
      }
      owner.waiter_ = handle;
      owner.waiterRoot_ = handle.promise().context().root;
      owner.waiterExecutor_ = handle.promise().context().executor;
      return true;
    }
    T await_resume() { return owner.takeOutcome(); }
  };

  bool settle(Outcome outcome) {
    std::coroutine_handle<> waiter;
    Executor* executor = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (outcome_) {
        return false;
      }
      outcome_ = std::move(outcome);
      waiter = std::exchange(waiter_, {});
      executor = waiterExecutor_;
    }
    if (waiter) {
      executor->post(Resumption(waiter, waiterRoot_));
    }
    return true;
  }

  T takeOutcome() {
    std::lock_guard lock(mutex_);
    if (auto* error = std::get_if<std::exception_ptr>(&*outcome_)) {
      std::rethrow_exception(*error);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(std::get<Value>(*outcome_));
    }
  }

  mutable std::mutex mutex_;
  std::optional<Outcome> outcome_;
  // Held as plain handles: a continuation never completed must not destroy its waiter,
  // which may be the very frame that owns the continuation.
  std::coroutine_handle<> waiter_;
  std::coroutine_handle<> waiterRoot_;
  Executor* waiterExecutor_ = nullptr;
};

}  // namespace quorvane
