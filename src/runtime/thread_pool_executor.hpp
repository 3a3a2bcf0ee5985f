#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.hpp"
#include "runtime/work_queue.hpp"

namespace quorvane {

/// A concurrent queue served by a fixed set of threads. Errors escaping a work item are
/// reported on stderr and the thread goes on. Work still queued when it shuts down is
/// dropped (tasks waiting in it are destroyed).
class ThreadPoolExecutor final : public Executor {
 public:
  ThreadPoolExecutor(std::string name, std::size_t threadCount);
  ~ThreadPoolExecutor() override;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  [[nodiscard]] bool isCurrent() const override;

  /// Drops the queued work, lets the running items finish and joins the threads; later
  /// posts are ignored. Not from one of its own threads.
  void shutDown();

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  void serve();

  std::string name_;
  WorkQueue queue_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
