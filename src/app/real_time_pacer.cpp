#include "app/real_time_pacer.hpp"

#include <chrono>
#include <thread>

namespace quorvane {
namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
}

RealTimePacer::RealTimePacer(ManualScheduler& scheduler, double speed)
    : scheduler_(scheduler), speed_(speed > 0 ? speed : 1) {}

void RealTimePacer::run(const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  while (!stopping_.load()) {
    std::this_thread::sleep_until(last + kTick);
    const auto now = Clock::now();
    scheduler_.advance(std::chrono::duration_cast<Duration>((now - last) * speed_));
    last = now;
    if (done && done()) {
      return;
    }
  }
}

}  // namespace quorvane
