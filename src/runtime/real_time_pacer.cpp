/*
 * Drives a manual scheduler from the steady clock by alternating a step, which turns elapsed wall
 * time into virtual time, with a sleep until the next item is due. A post or a stop sets a flag
 * under the wake mutex to cut that sleep short.
 */
#include "runtime/real_time_pacer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane {

// Zero, negative and NaN speeds become 1, so wallTimeFor never divides by zero.
RealTimePacer::RealTimePacer(ManualScheduler& scheduler, double speed)
    : scheduler_(scheduler), speed_(speed > 0 ? speed : 1) {}

void RealTimePacer::run(const std::function<bool()>& done) {
  // Posts from other threads (a reply of the shared database) end the sleep early.
  scheduler_.setPostObserver([this](Duration) {
    {
      std::lock_guard lock(wakeMutex_);
      woken_ = true;
    }
    wake_.notify_one();
  });
  last_ = Clock::now();
  while (!takeStop()) {
    step();
    if (done && done()) {
      break;
    }
    sleepUntilDueOrWoken();
  }
  scheduler_.setPostObserver({});
}

void RealTimePacer::step() {
  if (stepping_) {
    return;
  }
  stepping_ = true;
  struct EndStep {
    bool& stepping;
    ~EndStep() { stepping = false; }
  } endStep{stepping_};
  const auto now = Clock::now();
  const auto elapsed = now - last_;
  // Taken before advancing, so time spent running items counts in the next step.
  last_ = now;
  scheduler_.advance(std::chrono::duration_cast<Duration>(elapsed * speed_));
}

void RealTimePacer::stop() {
  stopping_.store(true);
  {
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

std::chrono::milliseconds RealTimePacer::wallTimeFor(Duration delay) const {
  // Rounded up so as not to wake early: 90 ms at speed 60 is 1.5, so 2 ms. The cap applies before
  // the cast, which Duration::max() could overflow.
  const double wallMilliseconds =
      std::ceil(std::chrono::duration<double, std::milli>(delay).count() / speed_);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(
      wallMilliseconds, static_cast<double>(std::chrono::milliseconds(kLongestSleep).count()))));
}

void RealTimePacer::sleepUntilDueOrWoken() {
  const auto wait = wallTimeFor(scheduler_.timeUntilNextDue().value_or(Duration::max()));
  std::unique_lock lock(wakeMutex_);
  // The flag keeps a wake-up that arrived before the wait began.
  wake_.wait_for(lock, wait, [this] { return woken_; });
  woken_ = false;
}

}  // namespace quorvane
