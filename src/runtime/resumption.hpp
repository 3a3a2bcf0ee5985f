#pragma once

#include <concepts>
#include <coroutine>
#include <memory>

#include "runtime/executor.hpp"
#include "runtime/task_context.hpp"

namespace quorvane {

/// The work item that resumes a suspended task. An executor that shuts down drops the
/// items still queued; when this one is dropped unrun, it destroys the task's chain from
/// its root frame, so that every frame and what it holds (locals, `shared_from_this()`
/// owners) is released instead of leaked. Copies share one state (work items are
/// copyable functions): the chain is destroyed when the last copy goes without running.
class Resumption {
 public:
  /// `root` is the frame that owns the chain `handle` belongs to; without one (a
  /// coroutine that was not spawned) a dropped item leaves the frame to its owner.
  Resumption(std::coroutine_handle<> handle, std::coroutine_handle<> root)
      : state_(std::make_shared<State>(handle, root)) {}

  template <std::derived_from<PromiseBase> P>
  static Resumption of(std::coroutine_handle<P> handle) {
    return Resumption(handle, handle.promise().context().root);
  }

  void operator()() const { state_->resume(); }

 private:
  struct State {
    State(std::coroutine_handle<> handle, std::coroutine_handle<> root)
        : handle(handle), root(root) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!resumed && root) {
        root.destroy();
      }
    }
    void resume() {
      resumed = true;  // before resuming: the chain may end and free itself
      handle.resume();
    }

    std::coroutine_handle<> handle;
    std::coroutine_handle<> root;
    bool resumed = false;
  };

  std::shared_ptr<State> state_;
};

/// Posts the resumption of the suspended `handle` to `executor`.
template <std::derived_from<PromiseBase> P>
void postResumption(Executor& executor, std::coroutine_handle<P> handle) {
  executor.post(Resumption::of(handle));
}

}  // namespace quorvane
