#pragma once

#include <concepts>
#include <coroutine>

#include "runtime/executor.hpp"
#include "runtime/resumption.hpp"
#include "runtime/task_context.hpp"

namespace quorvane {

/// `co_await resumeOn(executor)`: the task goes on as a work item of `executor`.
class ResumeOn {
 public:
  explicit ResumeOn(Executor& target) : target_(target) {}

  bool await_ready() const noexcept { return false; }
  template <std::derived_from<PromiseBase> P>
  void await_suspend(std::coroutine_handle<P> handle) const {
    handle.promise().context().executor = &target_;
    postResumption(target_, handle);
  }
  void await_resume() const noexcept {}

 private:
  Executor& target_;
};

inline ResumeOn resumeOn(Executor& target) {
  return ResumeOn(target);
}

}  // namespace quorvane
