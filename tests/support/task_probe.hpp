#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <variant>

#include "runtime/spawn.hpp"
#include "runtime/task.hpp"

namespace quorvane::testing {

/// What became of a task a test spawned: still running, its value, or its error.
template <typename T>
struct TaskOutcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool finished = false;
  std::optional<Value> value;
  std::exception_ptr error;

  /// The error's text, or "(none)" when the task did not fail.
  [[nodiscard]] std::string errorText() const {
    if (!error) {
      return "(none)";
    }
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "(not a standard exception)";
    }
  }

  [[nodiscard]] bool failedWith(auto predicate) const {
    if (!error) {
      return false;
    }
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return predicate(e);
    }
  }
};

namespace detail {
template <typename T>
Task<void> recordOutcome(Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->value.emplace();
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finished = true;
}
}  // namespace detail

/// Spawns `task` on `executor` and records how it ends, cancellation included.
template <typename T>
std::shared_ptr<TaskOutcome<T>> startTask(Executor& executor, Task<T> task,
                                          std::stop_source stopSource = {}) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  spawn(executor, detail::recordOutcome(std::move(task), outcome), std::move(stopSource));
  return outcome;
}

}  // namespace quorvane::testing
