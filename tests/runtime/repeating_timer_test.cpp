/*
 * Checks, on a manual scheduler's virtual clock, that a repeating timer ticks at each interval
 * until it is invalidated or destroyed.
 */
#include "runtime/repeating_timer.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTimerTest, TicksEveryIntervalUntilInvalidated) {
  ManualScheduler scheduler;
  std::vector<Duration> ticks;
  RepeatingTimer timer(scheduler.main(), 300ms, [&] { ticks.push_back(scheduler.elapsed()); });
  // Ticks fall at 300, 600 and 900 ms; the next would be at 1200 ms, beyond this second.
  scheduler.advance(1s);
  EXPECT_EQ(ticks, (std::vector<Duration>{300ms, 600ms, 900ms}));
  timer.invalidate();
  scheduler.advance(1s);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_FALSE(timer.isValid());
}

TEST(RepeatingTimerTest, StopsWhenDestroyedAndMayBeInvalidatedFromItsTick) {
  ManualScheduler scheduler;
  int ticks = 0;
  std::optional<RepeatingTimer> timer;
  timer.emplace(scheduler.main(), 500ms, [&] {
    // The second tick, at 1000 ms, invalidates the timer from inside its own callback. The
    // remaining 4 s must bring no third.
    if (++ticks == 2) {
      timer->invalidate();
    }
  });
  scheduler.advance(5s);
  EXPECT_EQ(ticks, 2);

  int laterTicks = 0;
  timer.emplace(scheduler.main(), 500ms, [&] { ++laterTicks; });
  // Destroyed before its first tick at 500 ms, so the advance below must not call the callback.
  timer.reset();
  scheduler.advance(5s);
  EXPECT_EQ(laterTicks, 0);
}

}  // namespace
}  // namespace quorvane
