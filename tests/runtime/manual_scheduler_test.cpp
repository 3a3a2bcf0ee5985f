/*
 * Exercises a scheduler whose clock moves only when a test advances it, so order and timing can be
 * asserted exactly without real waiting. Work is posted through the executors the scheduler hands
 * out and runs inside calls the test makes to run or advance it. Captured locals record what ran,
 * in which order and at which virtual time. Those callbacks hold references to the locals, which
 * works because they run while the test body is still on the stack.
 */
#include "runtime/manual_scheduler.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(ManualSchedulerTest, NothingRunsUntilTheTestSaysSo) {
  ManualScheduler scheduler;
  bool ran = false;
  scheduler.main().post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  EXPECT_EQ(scheduler.runUntilIdle(), 1u);
  EXPECT_TRUE(ran);
}

TEST(ManualSchedulerTest, RunsByDueTimeThenPostingOrderAcrossExecutors) {
  ManualScheduler scheduler;
  std::vector<std::string> order;
  // Posted first but due last. The due times are 0, 0, 1 s, 1 s and 2 s, and ties keep posting
  // order even between different executors, so "utility" precedes "main" and "main+1s" precedes
  // "user+1s".
  scheduler.pool().postAfter(2s, [&] { order.push_back("pool+2s"); });
  scheduler.main().postAfter(1s, [&] { order.push_back("main+1s"); });
  scheduler.utility().post([&] { order.push_back("utility"); });
  scheduler.userInitiated().postAfter(1s, [&] { order.push_back("user+1s"); });
  scheduler.main().post([&] { order.push_back("main"); });

  scheduler.advance(5s);

  EXPECT_EQ(order, (std::vector<std::string>{"utility", "main", "main+1s", "user+1s", "pool+2s"}));
}

TEST(ManualSchedulerTest, RunUntilIdleDoesNotMoveTime) {
  ManualScheduler scheduler;
  int ran = 0;
  scheduler.main().post([&] {
    ++ran;
    scheduler.main().post([&] { ++ran; });  // due now: runs in the same call
    // Due 1 ms ahead, which runUntilIdle does not reach because it leaves the clock alone. This is
    // the one item still pending at the end.
    scheduler.main().postAfter(1ms, [&] { ++ran; });
  });
  EXPECT_EQ(scheduler.runUntilIdle(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(scheduler.elapsed(), Duration::zero());
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ManualSchedulerTest, AdvanceRunsEachItemAtItsDueTime) {
  ManualScheduler scheduler;
  std::vector<Duration> seenAt;
  scheduler.main().postAfter(300ms, [&] {
    seenAt.push_back(scheduler.elapsed());
    // The delay counts from the virtual time at which the outer item runs, so this is due at 300 +
    // 300 = 600 ms, within the same advance. The next one falls due at 2300 ms and stays pending.
    scheduler.main().postAfter(300ms, [&] { seenAt.push_back(scheduler.elapsed()); });
    scheduler.main().postAfter(2s, [&] { seenAt.push_back(scheduler.elapsed()); });
  });

  scheduler.advance(1s);

  EXPECT_EQ(seenAt, (std::vector<Duration>{300ms, 600ms}));
  // The clock ends at the full second asked for, not at 600 ms where the last item ran.
  EXPECT_EQ(scheduler.elapsed(), 1s);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ManualSchedulerTest, TellsWhenTheNextItemFallsDueAndWhoPosts) {
  ManualScheduler scheduler;
  EXPECT_EQ(scheduler.timeUntilNextDue(), std::nullopt);
  std::vector<Duration> posted;
  scheduler.setPostObserver([&](Duration dueIn) {
    posted.push_back(dueIn);
    // Called outside the scheduler's lock: it may ask the scheduler.
    EXPECT_TRUE(scheduler.timeUntilNextDue().has_value());
  });
  scheduler.utility().postAfter(5s, [] {});
  // A negative delay is treated as zero: the observer is told 0s and the item is due at once.
  scheduler.main().postAfter(-1s, [] {});
  EXPECT_EQ(posted, (std::vector<Duration>{5s, 0s}));
  EXPECT_EQ(scheduler.timeUntilNextDue(), Duration::zero());
  scheduler.runUntilIdle();
  scheduler.advance(2s);
  // The 5 s item was posted at time zero and 2 s have passed, so 3 s remain.
  EXPECT_EQ(scheduler.timeUntilNextDue(), Duration(3s));
  // An empty function removes the observer, so the post below adds nothing to the two recorded
  // entries.
  scheduler.setPostObserver({});
  scheduler.main().post([] {});
  EXPECT_EQ(posted.size(), 2u);
}

TEST(ManualSchedulerTest, ClockShowsVirtualDates) {
  ManualScheduler scheduler;
  const auto start = scheduler.now();
  EXPECT_EQ(start, ManualScheduler::kDefaultStart);
  scheduler.advance(1500ms);
  EXPECT_EQ(scheduler.now() - start, 1500ms);
}

TEST(ManualSchedulerTest, AdvanceUntilIdleStopsAtTheLimit) {
  ManualScheduler scheduler;
  // Each run posts a successor one second later, so the queue never empties and only the limit
  // ends the advance. The function refers to itself by reference, so the variable must outlive the
  // runs.
  std::function<void()> forever = [&] { scheduler.main().postAfter(1s, forever); };
  scheduler.main().post(forever);
  scheduler.advanceUntilIdle(10s);
  EXPECT_EQ(scheduler.elapsed(), 10s);
  EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ManualSchedulerTest, TellsWhichExecutorRuns) {
  ManualScheduler scheduler;
  bool mainSawItself = false;
  // Starts as true so that the check below passes only if the item ran and stored false.
  bool mainSawPool = true;
  scheduler.main().post([&] {
    mainSawItself = scheduler.main().isCurrent();
    mainSawPool = scheduler.pool().isCurrent();
  });
  scheduler.runUntilIdle();
  EXPECT_TRUE(mainSawItself);
  EXPECT_FALSE(mainSawPool);
  EXPECT_FALSE(scheduler.main().isCurrent());
  EXPECT_EQ(scheduler.runningExecutor(), nullptr);
}

TEST(ManualSchedulerTest, AnErrorOfAWorkItemIsKeptAndLaterWorkStillRuns) {
  ManualScheduler scheduler;
  bool laterRan = false;
  scheduler.main().post([] { throw std::runtime_error("boom"); });
  scheduler.pool().post([&] { laterRan = true; });
  // The throwing item counts as run, hence two.
  EXPECT_EQ(scheduler.runUntilIdle(), 2u);
  EXPECT_TRUE(laterRan);
  EXPECT_EQ(scheduler.runningExecutor(), nullptr);
  const auto errors = scheduler.escapedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(errors.front()), std::runtime_error);
}

}  // namespace
}  // namespace quorvane
