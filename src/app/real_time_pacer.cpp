/*
 * Feeds measured wall time to the scheduler: a step advances it by the time since the step before
 * times the speed, so a late tick loses nothing.
 */
#include "app/real_time_pacer.hpp"

#include <thread>

namespace quorvane {

// Zero, negative and NaN speeds fail the comparison and become 1.
RealTimePacer::RealTimePacer(ManualScheduler& scheduler, double speed)
    : scheduler_(scheduler), speed_(speed > 0 ? speed : 1) {}

void RealTimePacer::run(const std::function<bool()>& done) {
  last_ = Clock::now();
  while (!stopping_.load()) {
    std::this_thread::sleep_until(last_ + kTick);
    step();
    if (done && done()) {
      return;
    }
  }
}

void RealTimePacer::step() {
  if (stepping_) {
    return;
  }
  stepping_ = true;
  const auto now = Clock::now();
  const auto elapsed = now - last_;
  last_ = now;
  scheduler_.advance(std::chrono::duration_cast<Duration>(elapsed * speed_));
  stepping_ = false;
}

}  // namespace quorvane
