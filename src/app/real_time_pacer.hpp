#pragma once

#include <atomic>
#include <functional>

#include "runtime/manual_scheduler.hpp"

namespace quorvane {

/// Runs a manual scheduler in step with the wall clock, `speed` times faster: every tick
/// the scheduler's time moves by the tick's length times the speed, running what fell due.
/// This is the runtime of the simulated desktop, where a demo minute may pass in a second.
class RealTimePacer {
 public:
  RealTimePacer(ManualScheduler& scheduler, double speed);

  /// Paces until `stop()` is called (from any thread) or `done()` answers true after a tick.
  void run(const std::function<bool()>& done = {});
  void stop() { stopping_.store(true); }
  /// Lets `run` be called again after a stop.
  void clearStop() { stopping_.store(false); }

 private:
  ManualScheduler& scheduler_;
  double speed_;
  std::atomic<bool> stopping_{false};
};

}  // namespace quorvane
