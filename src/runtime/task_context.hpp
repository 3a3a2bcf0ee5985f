#pragma once

#include <coroutine>
#include <stop_token>

namespace quorvane {

class Executor;

/// What a chain of awaiting tasks shares: the executor it is running on now, the stop
/// token of the spawned task at its root, and that root's frame, which owns the chain.
struct TaskContext {
  Executor* executor = nullptr;
  std::stop_token stopToken;
  std::coroutine_handle<> root;
};

/// Base of every promise in the runtime, so awaitables can reach the running context.
class PromiseBase {
 public:
  TaskContext& context() noexcept { return context_; }

 private:
  TaskContext context_;
};

}  // namespace quorvane
