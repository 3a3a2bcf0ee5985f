#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "runtime/manual_scheduler.hpp"

namespace quorvane {

/// Runs a manual scheduler in step with the wall clock, `speed` times faster: every tick
/// the scheduler's time moves by the tick's length times the speed, running what fell due.
/// This is the runtime of the simulated desktop, where a demo minute may pass in a second.
class RealTimePacer {
 public:
  /// How often `run` ticks; an event loop that calls `step` itself picks its own pace.
  static constexpr auto kTick = std::chrono::milliseconds(10);

  RealTimePacer(ManualScheduler& scheduler, double speed);

  /// Paces until `stop()` is called (from any thread) or `done()` answers true after a tick.
  void run(const std::function<bool()>& done = {});
  /// Moves the scheduler by the wall time since the last step (or the start), times the
  /// speed. A step called from within a step (a modal dialog's event loop) does nothing:
  /// the simulated time waits for the dialog.
  void step();
  void stop() { stopping_.store(true); }
  [[nodiscard]] bool stopRequested() const { return stopping_.load(); }
  [[nodiscard]] double speed() const { return speed_; }
  /// Lets `run` be called again after a stop.
  void clearStop() { stopping_.store(false); }

 private:
  using Clock = std::chrono::steady_clock;

  ManualScheduler& scheduler_;
  double speed_;
  std::atomic<bool> stopping_{false};
  Clock::time_point last_ = Clock::now();
  bool stepping_ = false;
};

}  // namespace quorvane
