#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.hpp"
#include "runtime/work_queue.hpp"

namespace quorvane {

/// A concurrent queue served by a fixed set of threads.
/// Work still queued when it is destroyed is dropped.
class ThreadPoolExecutor final : public Executor {
 public:
  ThreadPoolExecutor(std::string name, std::size_t threadCount);
  ~ThreadPoolExecutor() override;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  [[nodiscard]] bool isCurrent() const override;

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  void serve();

  std::string name_;
  WorkQueue queue_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane
