/*
 * Checks the handing over of a single result, whether a value, an error or a bare signal, from a
 * completer to a coroutine that waits for it. Most tests start a waiting task on a manual
 * scheduler, run it until it suspends, complete the continuation and run the scheduler again,
 * because completing only queues the waiter's resumption. One test completes first and waits
 * later.
 */
#include "runtime/one_shot_continuation.hpp"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/task_probe.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/resume_on.hpp"

namespace quorvane {
namespace {

using testing::startTask;

using Confirmation = OneShotContinuation<bool>;

// The shared pointer is taken by value, so the coroutine frame keeps the continuation alive while
// it is suspended.
Task<bool> waitFor(std::shared_ptr<Confirmation> confirmation) {
  co_return co_await confirmation->wait();
}

Task<void> waitForSignal(std::shared_ptr<OneShotContinuation<>> signal) {
  co_await signal->wait();
}

class OneShotContinuationTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
  std::shared_ptr<Confirmation> confirmation = std::make_shared<Confirmation>();
};

TEST_F(OneShotContinuationTest, ResumesTheWaiterOnItsOwnExecutorAsAPostedItem) {
  auto outcome = startTask(scheduler.pool(), waitFor(confirmation));
  // Brings the task to its wait. Without this run the completion would come first and the test
  // would cover the other order.
  scheduler.runUntilIdle();
  ASSERT_FALSE(outcome->finished);

  scheduler.main().post([this] { EXPECT_TRUE(confirmation->complete(true)); });
  // Runs the completing item alone. What is left in the queue is the waiter's resumption, the one
  // pending item counted below.
  scheduler.runNext();
  EXPECT_FALSE(outcome->finished) << "the completer must not run the waiter inline";
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(outcome->value, true);
}

TEST_F(OneShotContinuationTest, OnlyTheFirstCompletionCounts) {
  auto outcome = startTask(scheduler.pool(), waitFor(confirmation));
  scheduler.runUntilIdle();
  EXPECT_TRUE(confirmation->complete(false));
  EXPECT_FALSE(confirmation->complete(true));
  // A late error loses in the same way as a late value: it is refused with false and the first
  // result, false, stays in place.
  EXPECT_FALSE(
      confirmation->completeWithError(std::make_exception_ptr(std::runtime_error("late"))));
  scheduler.runUntilIdle();
  EXPECT_EQ(outcome->value, false);
}

TEST_F(OneShotContinuationTest, CompletionBeforeTheWaitIsKept) {
  EXPECT_TRUE(confirmation->complete(true));
  // The task starts only after the result exists, so its wait has to find the kept value instead
  // of relying on a later wake-up.
  auto outcome = startTask(scheduler.pool(), waitFor(confirmation));
  scheduler.runUntilIdle();
  EXPECT_EQ(outcome->value, true);
}

TEST_F(OneShotContinuationTest, AnErrorIsRethrownInTheWaiter) {
  auto outcome = startTask(scheduler.pool(), waitFor(confirmation));
  scheduler.runUntilIdle();
  confirmation->completeWithError(std::make_exception_ptr(std::out_of_range("timed out")));
  scheduler.runUntilIdle();
  EXPECT_TRUE(outcome->failedWith(
      [](const std::exception& e) { return std::string(e.what()) == "timed out"; }));
}

TEST_F(OneShotContinuationTest, VoidContinuationSignalsOnce) {
  auto signal = std::make_shared<OneShotContinuation<>>();
  auto outcome = startTask(scheduler.main(), waitForSignal(signal));
  scheduler.runUntilIdle();
  EXPECT_TRUE(signal->complete());
  EXPECT_FALSE(signal->complete());
  scheduler.runUntilIdle();
  EXPECT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error);
}

}  // namespace
}  // namespace quorvane
