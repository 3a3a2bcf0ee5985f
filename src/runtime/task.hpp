#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "runtime/executor.hpp"
#include "runtime/resumption.hpp"
#include "runtime/task_context.hpp"

namespace quorvane {

template <typename T = void>
class Task;

namespace detail {

template <typename T>
class TaskResult {
 public:
  template <typename U>
  requires std::convertible_to<U, T>
  void return_value(U&& value) { value_.emplace(std::forward<U>(value)); }
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  T take() {
    if (error_) {
      std::rethrow_exception(error_);
    }
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class TaskResult<void> {
 public:
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  void take() {
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  std::exception_ptr error_;
};

}  // namespace detail

/// A lazy coroutine: it starts when awaited (or spawned) and hands its value or its
/// exception to the awaiting task. The awaiting task always goes on on the executor it
/// awaited from, whatever executors the awaited task hopped to.
template <typename T>
class [[nodiscard]] Task {
 public:
  class promise_type : public PromiseBase, public detail::TaskResult<T> {
   public:
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept { return FinalAwaiter{}; }

   private:
    friend class Task;
    std::coroutine_handle<> continuation_;
    PromiseBase* awaiting_ = nullptr;
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  auto operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle finished) noexcept {
      promise_type& promise = finished.promise();
      if (promise.awaiting_ == nullptr) {
        return std::noop_coroutine();
      }
      // The awaiting task goes on where it was when it awaited: inline when this task ended
      // there too, else as a work item of its own executor.
      Executor* home = promise.awaiting_->context().executor;
      if (home == nullptr || home == promise.context().executor) {
        return promise.continuation_;
      }
      home->post(Resumption(promise.continuation_, promise.awaiting_->context().root));
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  struct Awaiter {
    Handle handle;
    bool await_ready() noexcept { return false; }
    template <std::derived_from<PromiseBase> P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
      promise_type& promise = handle.promise();
      promise.continuation_ = awaiting;
      promise.awaiting_ = &awaiting.promise();
      promise.context() = awaiting.promise().context();
      return handle;
    }
    T await_resume() { return handle.promise().take(); }
  };

  explicit Task(Handle handle) noexcept : handle_(handle) {}

  void destroy() noexcept {
    if (handle_) {
      std::exchange(handle_, {}).destroy();
    }
  }

  Handle handle_;
};

}  // namespace quorvane
