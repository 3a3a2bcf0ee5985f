#pragma once

namespace quorvane {

class Executor;

/// The executor whose work item runs on this thread, set by the real executors.
class CurrentExecutor {
 public:
  [[nodiscard]] static const Executor* get();

  /// Marks the calling thread as running work of `executor` for the guard's lifetime.
  class Scope {
   public:
    explicit Scope(const Executor* executor);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const Executor* previous_;
  };
};

}  // namespace quorvane
