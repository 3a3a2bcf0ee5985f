#pragma once

#include <memory>

#include "ports/run_loop.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/real_time_pacer.hpp"

namespace quorvane {

/// The run loop of the simulated desktop in a terminal: virtual time on the calling thread,
/// paced by the wall clock `speed` times faster.
class PacedRunLoop final : public RunLoop {
 public:
  explicit PacedRunLoop(double speed);

  [[nodiscard]] std::shared_ptr<Scheduler> scheduler() const override { return scheduler_; }
  void run(const std::function<bool()>& done) override { pacer_.run(done); }
  void quit() override { pacer_.stop(); }
  void shutDown() override { scheduler_->shutDown(); }

 private:
  std::shared_ptr<ManualScheduler> scheduler_;
  RealTimePacer pacer_;
};

}  // namespace quorvane
