/*
 * Checks coroutine tasks from start to end: lazy start, results and errors reaching the awaiter,
 * moves between executors, sleep and cancellation. Small coroutines serve as subjects; a test
 * starts one on an executor of a manual scheduler, runs or advances that scheduler, and then reads
 * the outcome. Starting only queues the task, so its body does not run before the scheduler does.
 * Cancellation goes through a stop source given at the start, or through the task's handle, and
 * also reaches a child the task is awaiting.
 */
#include "runtime/task.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/task_probe.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;

Task<int> answer(bool& started) {
  started = true;
  co_return 42;
}

Task<int> failing() {
  throw std::invalid_argument("bad input");
  // Not reached, but its presence makes this function a coroutine. Without it the exception would
  // leave the call itself instead of being kept for the awaiter.
  co_return 0;
}

// Owns the child and awaits it as an rvalue. If the child fails, the await throws, the addition is
// skipped and the error becomes this task's own.
Task<int> addOneTo(Task<int> inner) {
  co_return (co_await std::move(inner)) + 1;
}

// Ends on the utility executor without hopping back, so that the caller can check where it resumes
// itself.
Task<void> recordHop(ManualScheduler& scheduler, std::vector<const Executor*>& seen) {
  co_await resumeOn(scheduler.utility());
  seen.push_back(scheduler.runningExecutor());
}

/// Records which executor runs it before a hop, after it, inside a child that hops
/// elsewhere, and after the child.
Task<void> recordHops(ManualScheduler& scheduler, std::vector<const Executor*>& seen) {
  seen.push_back(scheduler.runningExecutor());
  co_await resumeOn(scheduler.pool());
  seen.push_back(scheduler.runningExecutor());
  co_await recordHop(scheduler, seen);
  seen.push_back(scheduler.runningExecutor());
  co_await sleep(1s);  // sleeps on the executor the task is on
  seen.push_back(scheduler.runningExecutor());
}

Task<Duration> sleepFor(ManualScheduler& scheduler, Duration delay) {
  co_await sleep(delay);
  co_return scheduler.elapsed();
}

// Puts the sleep one level down, so a stop request for the outer task has to reach a child.
Task<void> sleepInChild(ManualScheduler& scheduler) {
  co_await sleepFor(scheduler, 10s);
}

// The loop has no exit of its own; it ends only when checkCancellation throws. The check stands
// before the increment, so a cancelled task counts no further step.
Task<void> workUntilCancelled(ManualScheduler& scheduler, int& steps) {
  while (true) {
    co_await checkCancellation();
    ++steps;
    co_await resumeOn(scheduler.pool());  // one step per work item
  }
}

class TaskTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
};

TEST_F(TaskTest, IsLazyUntilAwaited) {
  bool started = false;
  Task<int> task = answer(started);
  EXPECT_FALSE(started);
  // The task is moved into the parent and still has not started; it runs when the parent awaits
  // it, and 42 + 1 gives the 43 below.
  auto outcome = startTask(scheduler.main(), addOneTo(std::move(task)));
  EXPECT_FALSE(started);
  scheduler.runUntilIdle();
  EXPECT_TRUE(started);
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(outcome->value, 43);
}

TEST_F(TaskTest, ErrorsFlowToTheAwaiter) {
  auto outcome = startTask(scheduler.main(), addOneTo(failing()));
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->value);
  EXPECT_TRUE(outcome->failedWith([](const std::exception& e) {
    return dynamic_cast<const std::invalid_argument*>(&e) != nullptr;
  }));
}

TEST_F(TaskTest, HopsBetweenExecutorsAndReturnsHomeAfterAChildHopped) {
  std::vector<const Executor*> seen;
  auto outcome = startTask(scheduler.main(), recordHops(scheduler, seen));
  scheduler.advance(2s);
  ASSERT_TRUE(outcome->finished);
  // Main at the start, pool after the hop, utility inside the child, pool again because the parent
  // resumes on the executor it awaited from, and pool once more after the sleep.
  EXPECT_EQ(seen, (std::vector<const Executor*>{&scheduler.main(), &scheduler.pool(),
                                                &scheduler.utility(), &scheduler.pool(),
                                                &scheduler.pool()}));
}

TEST_F(TaskTest, SleepResumesAfterTheVirtualDelayAndNotBefore) {
  auto outcome = startTask(scheduler.pool(), sleepFor(scheduler, 3s));
  scheduler.advance(2999ms);
  EXPECT_FALSE(outcome->finished);
  scheduler.advance(1ms);
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(outcome->value, Duration(3s));
}

TEST_F(TaskTest, CancellingASleepingTaskEndsItEarlyWithACancellationError) {
  std::stop_source stop;
  auto outcome = startTask(scheduler.pool(), sleepInChild(scheduler), stop);
  scheduler.advance(1s);
  ASSERT_FALSE(outcome->finished);

  stop.request_stop();
  scheduler.runUntilIdle();

  ASSERT_TRUE(outcome->finished);
  // The clock is still at 1 s, so the stop request resumed the task and not the timer due at 10 s.
  EXPECT_EQ(scheduler.elapsed(), 1s);
  EXPECT_TRUE(outcome->failedWith(
      [](const std::exception& e) { return dynamic_cast<const CancellationError*>(&e); }));
  scheduler.advance(20s);  // the stale timer runs as a no-op
}

TEST_F(TaskTest, SleepingAfterCancellationThrowsAtOnce) {
  std::stop_source stop;
  // Requested before the task exists, so its sleep must throw without waiting. The clock staying
  // at zero confirms this.
  stop.request_stop();
  auto outcome = startTask(scheduler.pool(), sleepFor(scheduler, 5s), stop);
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_TRUE(outcome->error);
  EXPECT_EQ(scheduler.elapsed(), Duration::zero());
}

TEST_F(TaskTest, CancellationCheckStopsALoopAtItsNextStep) {
  int steps = 0;
  std::stop_source stop;
  auto outcome = startTask(scheduler.pool(), workUntilCancelled(scheduler, steps), stop);
  // Three work items: the start and two hops.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(scheduler.runNext());
  }
  EXPECT_EQ(steps, 3);
  // The hop after the third step is already queued. When it runs, the loop returns to the check,
  // which throws, so steps stays at 3.
  stop.request_stop();
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(steps, 3);
  EXPECT_TRUE(outcome->error);
}

TEST_F(TaskTest, SpawnedTaskReportsOnlyUnexpectedErrors) {
  std::vector<std::string> reported;
  // Installing a handler returns the previous one, which is kept so that it can be put back.
  auto previous = setTaskErrorHandler([&](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.emplace_back(e.what());
    }
  });

  // The child is passed as a parameter and not captured: parameters are moved into the coroutine
  // frame, while captures would die with the temporary lambda before the task runs.
  TaskHandle failed =
      spawn(scheduler.main(), [](Task<int> t) -> Task<void> { co_await std::move(t); }(failing()));
  std::stop_source stop;
  TaskHandle cancelled = spawn(scheduler.main(), sleepInChild(scheduler), stop);
  // Runs the failing task to its end and leaves the other one asleep, so the cancel below meets a
  // suspended task. Its cancellation error is not reported.
  scheduler.runUntilIdle();
  cancelled.cancel();
  scheduler.runUntilIdle();
  // The installed handler refers to the local list, so it must be replaced before the test
  // returns.
  setTaskErrorHandler(std::move(previous));

  EXPECT_TRUE(failed.isFinished());
  EXPECT_TRUE(cancelled.isFinished());
  EXPECT_TRUE(cancelled.isCancelled());
  EXPECT_EQ(reported, std::vector<std::string>{"bad input"});
}

}  // namespace
}  // namespace quorvane
