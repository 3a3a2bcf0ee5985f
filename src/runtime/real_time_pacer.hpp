#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "runtime/manual_scheduler.hpp"

namespace quorvane {

/// Runs a manual scheduler in step with the wall clock, `speed` times faster: each step
/// moves the scheduler's time by the wall time since the last step times the speed,
/// running what fell due. This is the runtime of the simulated desktop, where a demo minute
/// may pass in a second.
class RealTimePacer {
 public:
  /// The longest `run` sleeps while nothing is due, so that `done()` sees time go on.
  static constexpr auto kLongestSleep = std::chrono::seconds(1);

  RealTimePacer(ManualScheduler& scheduler, double speed);

  /// Paces until `stop()` is called (from any thread; also before `run`) or `done()`
  /// answers true after a step. Sleeps until the next item falls due or work is posted.
  void run(const std::function<bool()>& done = {});
  /// Moves the scheduler by the wall time since the last step (or the start), times the
  /// speed. A step called from within a step (a modal dialog's event loop) does nothing:
  /// the simulated time waits for the dialog.
  void step();
  /// Ends the running (or the next) `run`.
  void stop();
  /// True once for each `stop()`: a loop that steps the pacer itself ends then.
  [[nodiscard]] bool takeStop() { return stopping_.exchange(false); }
  [[nodiscard]] double speed() const { return speed_; }
  /// The wall time until the virtual `delay` has passed, at most `kLongestSleep`.
  [[nodiscard]] std::chrono::milliseconds wallTimeFor(Duration delay) const;

 private:
  using Clock = std::chrono::steady_clock;

  void sleepUntilDueOrWoken();

  ManualScheduler& scheduler_;
  double speed_;
  std::atomic<bool> stopping_{false};
  Clock::time_point last_ = Clock::now();
  bool stepping_ = false;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace quorvane
