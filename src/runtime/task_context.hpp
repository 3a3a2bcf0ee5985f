#pragma once

#include <stop_token>

namespace quorvane {

class Executor;

/// What a chain of awaiting tasks shares: the executor it is running on now and the stop
/// token of the spawned task at its root.
struct TaskContext {
  Executor* executor = nullptr;
  std::stop_token stopToken;
};

/// Base of every promise in the runtime, so awaitables can reach the running context.
class PromiseBase {
 public:
  TaskContext& context() noexcept { return context_; }

 private:
  TaskContext context_;
};

}  // namespace quorvane
