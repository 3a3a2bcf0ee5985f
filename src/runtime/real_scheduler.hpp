#pragma once

#include <memory>

#include "runtime/scheduler.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {

/// The scheduler of the running program: thread pools for the global queues and the task
/// pool, and a main executor supplied by the caller (a `MainRunLoop` or a GUI event loop).
class RealScheduler final : public Scheduler {
 public:
  explicit RealScheduler(std::shared_ptr<Executor> mainExecutor);

  Executor& main() override { return *main_; }
  Executor& utility() override { return utility_; }
  Executor& userInitiated() override { return userInitiated_; }
  Executor& pool() override { return pool_; }
  [[nodiscard]] std::chrono::system_clock::time_point now() const override;

  /// Shuts the queues and the pool down (their queued work dropped, their threads joined);
  /// the main executor is its owner's to end.
  void shutDown();

 private:
  std::shared_ptr<Executor> main_;
  ThreadPoolExecutor utility_;
  ThreadPoolExecutor userInitiated_;
  ThreadPoolExecutor pool_;
};

}  // namespace quorvane
