#pragma once

#include <memory>

#include "ports/run_loop.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"

namespace quorvane {

/// The run loop of the desktop without an interface: the real scheduler's threads, and the
/// main executor served on the calling thread. It sleeps until work is due.
class ThreadedRunLoop final : public RunLoop {
 public:
  ThreadedRunLoop();
  ~ThreadedRunLoop() override;

  [[nodiscard]] std::shared_ptr<Scheduler> scheduler() const override { return scheduler_; }
  void run(const std::function<bool()>& done) override;
  void quit() override { main_->quit(); }
  void shutDown() override;

 private:
  std::shared_ptr<MainRunLoop> main_ = std::make_shared<MainRunLoop>();
  std::shared_ptr<RealScheduler> scheduler_ = std::make_shared<RealScheduler>(main_);
};

}  // namespace quorvane
