/*
 * Checks that a suspended coroutine task is never left behind: when the thing that would resume it
 * goes away, its whole chain of frames is destroyed and its scope no longer counts it. The tests
 * give a task shared pointers to hold, suspend it on a sleep, a hop or a continuation, take the
 * scheduler, loop or pool away, and look through weak pointers whether the frames are gone. The
 * later tests cover the scope's own stop and its notice when it becomes empty.
 */
#include "runtime/async_scope.hpp"

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/main_run_loop.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/resume_on.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// A local of a task: expired once the task's frame is gone.
using Probe = std::shared_ptr<int>;

// The probe is a by-value parameter and so lives in the coroutine frame. The increment after the
// wait would show that the sleep ended normally.
Task<void> sleepHolding(Probe probe, Duration delay) {
  co_await sleep(delay);
  *probe += 1;
}

/// The probe lives in the child: destroying the chain from its root must reach it.
Task<void> parentOfSleeper(Probe parentProbe, Probe childProbe) {
  // Moved, so the child's frame is the only owner of its probe while the parent is suspended here.
  co_await sleepHolding(std::move(childProbe), 1h);
  *parentProbe += 1;
}

Task<void> hopHolding(Probe probe, Executor& target) {
  co_await resumeOn(target);
  *probe += 1;
}

Task<void> awaitHolding(Probe probe, std::shared_ptr<OneShotContinuation<void>> continuation) {
  co_await continuation->wait();
  *probe += 1;
}

struct Probes {
  Probe parent = std::make_shared<int>(0);
  Probe child = std::make_shared<int>(0);
  // Weak pointers do not keep the probes alive. They are initialised from the members above, which
  // therefore have to be declared first.
  std::weak_ptr<int> watchParent = parent;
  std::weak_ptr<int> watchChild = child;

  [[nodiscard]] bool released() const { return watchParent.expired() && watchChild.expired(); }
};

TEST(DroppedTaskTest, ASleepingChainIsDestroyedWhenItsSchedulerGoes) {
  Probes probes;
  AsyncScope scope;
  TaskHandle handle;
  {
    // The scheduler lives in an inner block, so it goes while the scope and the handle are still
    // there to be asked.
    ManualScheduler scheduler;
    handle = spawn(scope, scheduler.main(),
                   parentOfSleeper(std::move(probes.parent), std::move(probes.child)));
    // Starts the task and takes it one minute into its hour of sleep; the probes must still be
    // held, or the check after the block would prove nothing.
    scheduler.advance(1min);
    EXPECT_FALSE(probes.released());
    EXPECT_EQ(scope.size(), 1u);
  }
  EXPECT_TRUE(probes.released());
  EXPECT_TRUE(handle.isFinished());
  EXPECT_EQ(scope.size(), 0u);
}

TEST(DroppedTaskTest, ATaskThatNeverStartedIsDestroyedWhenItsLoopShutsDown) {
  Probes probes;
  AsyncScope scope;
  MainRunLoop loop;  // never run
  // No frame has run, so both probes are still parameters of the outer coroutine and go with it.
  spawn(scope, loop, parentOfSleeper(std::move(probes.parent), std::move(probes.child)));
  loop.shutDown();
  EXPECT_TRUE(probes.released());
  EXPECT_EQ(scope.size(), 0u);
}

TEST(DroppedTaskTest, ASleeperOnAPoolThatShutsDownIsDestroyed) {
  Probes probes;
  AsyncScope scope;
  ThreadPoolExecutor pool("test pool", 2);
  std::latch asleep(1);
  // The references are passed as parameters because those are kept in the coroutine frame;
  // captures would live in the temporary lambda, which is gone after this statement.
  spawn(scope, pool, [](Probes& probes, std::latch& asleep) -> Task<void> {
    Probe parent = std::move(probes.parent);
    // Tells that the body is running on a pool thread, not that it sleeps already, so the shutdown
    // may come just before or just after the sleep begins.
    asleep.count_down();
    // The parent probe is copied here, so it expires only when the frames of both the lambda and
    // the coroutine it awaits are gone.
    co_await parentOfSleeper(parent, std::move(probes.child));
  }(probes, asleep));
  asleep.wait();
  pool.shutDown();
  EXPECT_TRUE(probes.released());
  EXPECT_EQ(scope.size(), 0u);
}

TEST(DroppedTaskTest, AHopToALoopThatShutsDownDestroysTheTask) {
  Probe probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  AsyncScope scope;
  ManualScheduler scheduler;
  MainRunLoop loop;  // never run
  spawn(scope, scheduler.pool(), hopHolding(std::move(probe), loop));
  scheduler.runUntilIdle();  // the hop is queued on the loop
  EXPECT_FALSE(watch.expired());
  loop.shutDown();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(scope.size(), 0u);
}

TEST(DroppedTaskTest, AContinuationCompletedTowardsAClosedLoopDestroysItsWaiter) {
  Probe probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  auto continuation = std::make_shared<OneShotContinuation<void>>();
  AsyncScope scope;
  ManualScheduler scheduler;
  MainRunLoop loop;
  spawn(scope, scheduler.main(), [](Probe probe, auto continuation, Executor& loop) -> Task<void> {
    // Moves to the loop first, so that the wait begins there and the task has to be resumed on
    // that loop.
    co_await resumeOn(loop);
    co_await awaitHolding(std::move(probe), std::move(continuation));
  }(std::move(probe), continuation, loop));
  scheduler.runUntilIdle();
  std::thread server([&loop] { loop.run(); });
  // The hop was queued by runUntilIdle above, so the loop runs it, and the task up to its wait,
  // before it reaches this quit.
  loop.post([&loop] { loop.quit(); });
  server.join();  // the task waits on the continuation now
  loop.shutDown();
  // Closing the loop does not touch the waiter, which is held by the continuation and not by the
  // loop's queue.
  EXPECT_FALSE(watch.expired());
  // The waiter can no longer be resumed on its closed loop, so completing has to destroy it within
  // this call.
  continuation->complete();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(scope.size(), 0u);
}

class AsyncScopeTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
  AsyncScope scope;
};

TEST_F(AsyncScopeTest, StopEndsEveryTaskAndTellsWhenTheLastHasGone) {
  Probes first;
  Probes second;
  spawn(scope, scheduler.main(), parentOfSleeper(first.parent, first.child));
  spawn(scope, scheduler.pool(), parentOfSleeper(second.parent, second.child));
  // Drops the test's own references, leaving the tasks as the only owners.
  first = {};
  second = {};
  // Takes both tasks into their sleeps, so the stop below meets suspended tasks and not ones that
  // have yet to start.
  scheduler.runUntilIdle();
  int emptied = 0;
  scope.notifyWhenEmpty([&] { ++emptied; });
  EXPECT_EQ(scope.size(), 2u);
  EXPECT_EQ(emptied, 0);

  scope.requestStop();
  // The stop only asks; the tasks still need their executors to run before they can end and leave
  // the scope.
  scheduler.runUntilIdle();

  EXPECT_EQ(scope.size(), 0u);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(scheduler.elapsed(), Duration::zero());  // no sleep ran its course
}

TEST_F(AsyncScopeTest, ATaskSpawnedAfterTheStopIsStoppedAtOnce) {
  scope.requestStop();
  std::stop_source stop;
  Probe probe = std::make_shared<int>(0);
  // The test keeps its own handle on the stop source, which lets it see that spawning into a
  // stopped scope requests the stop right away.
  TaskHandle handle = spawn(scope, scheduler.main(), sleepHolding(probe, 1h), stop);
  EXPECT_TRUE(stop.stop_requested());
  scheduler.runUntilIdle();
  EXPECT_TRUE(handle.isFinished());
  // The sleep was cut short, so the line after it never ran.
  EXPECT_EQ(*probe, 0);
}

TEST_F(AsyncScopeTest, AnEmptyScopeTellsAtOnce) {
  bool told = false;
  scope.notifyWhenEmpty([&] { told = true; });
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace quorvane
