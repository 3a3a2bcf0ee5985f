// Stress tests of the real executors: they run threads for real, and the test command runs
// them under ThreadSanitizer as well. Waits are bounded only to fail rather than hang.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/main_run_loop.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
// Bounds the waits and the main loop's run; a passing test leaves as soon as its work is finished.
constexpr auto kSafetyLimit = 60s;

/// Counts finished pieces of work across threads; the test waits for the expected number.
class Countdown {
 public:
  explicit Countdown(int count) : remaining_(count) {}
  // Notifies while holding the mutex, so the waiter cannot see the count at zero, return and
  // destroy this object before notify_all has finished.
  void done() {
    std::lock_guard lock(mutex_);
    if (--remaining_ == 0) {
      finished_.notify_all();
    }
  }
  // Returns false when the limit passes first. The predicate also covers a count that reached zero
  // before the wait began.
  bool wait() {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, kSafetyLimit, [this] { return remaining_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  int remaining_;
};

class RealSchedulerStressTest : public ::testing::Test {
 protected:
  // Declared before the scheduler, whose initializer uses it. Work posted to this loop runs only
  // in a test that calls run().
  std::shared_ptr<MainRunLoop> mainLoop = std::make_shared<MainRunLoop>();
  RealScheduler scheduler{mainLoop};
};

TEST_F(RealSchedulerStressTest, PostsFromManyThreadsAllRun) {
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 5000;
  std::atomic<int> ran{0};
  // 4 threads with 5000 posts each give 20000 items, split evenly between the two executors by the
  // parity of i.
  Countdown countdown(kThreads * kPostsEach);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) {
        Executor& target = (i % 2 == 0) ? scheduler.pool() : scheduler.utility();
        target.post([&] {
          // Relaxed order is enough: done() takes the countdown's mutex after this increment, and
          // the test takes the same mutex in wait() before it loads the total.
          ran.fetch_add(1, std::memory_order_relaxed);
          countdown.done();
        });
      }
    });
  }
  // A std::thread that is still joinable when destroyed terminates the process, so the join comes
  // before the assertion that can leave the test.
  for (auto& producer : producers) {
    producer.join();
  }
  ASSERT_TRUE(countdown.wait());
  EXPECT_EQ(ran.load(), kThreads * kPostsEach);
}

TEST_F(RealSchedulerStressTest, MainRunLoopServesOtherThreadsOnItsOwnThread) {
  constexpr int kPosts = 2000;
  int ranOnMain = 0;  // touched only by the main loop
  std::atomic<int> remaining{kPosts};
  for (int i = 0; i < kPosts; ++i) {
    // Each item takes two steps, from a pool thread to the main loop. The posting itself is
    // thereby done on other threads while the loop is running.
    scheduler.pool().post([&] {
      mainLoop->post([&] {
        if (mainLoop->isCurrent()) {
          ++ranOnMain;
        }
        // Counts down whether or not the check above held, so a wrong isCurrent shows as a low
        // total and not as a hang. fetch_sub returns the old value, so 1 marks the last item.
        if (remaining.fetch_sub(1) == 1) {
          mainLoop->quit();
        }
      });
    });
  }
  // If a post were lost, this would still end the loop and the count below would fail. It must be
  // queued before run(), which blocks this thread.
  mainLoop->postAfter(kSafetyLimit, [&] { mainLoop->quit(); });
  mainLoop->run();
  EXPECT_EQ(ranOnMain, kPosts);
}

// The countdown is held by reference, so the caller must wait for it before it goes away. The
// result is stored before done(), which makes it visible to the test after the wait.
Task<void> awaitConfirmation(std::shared_ptr<OneShotContinuation<int>> continuation,
                             std::shared_ptr<std::atomic<int>> received, Countdown& countdown) {
  received->store(co_await continuation->wait());
  countdown.done();
}

TEST_F(RealSchedulerStressTest, ExactlyOneOfRacingCompletersWins) {
  constexpr int kRounds = 500;
  constexpr int kCompleters = 4;
  std::atomic<int> totalWinners{0};
  std::atomic<int> mismatches{0};
  for (int round = 0; round < kRounds; ++round) {
    auto continuation = std::make_shared<OneShotContinuation<int>>();
    auto received = std::make_shared<std::atomic<int>>(-1);
    auto winner = std::make_shared<std::atomic<int>>(-1);
    // One count for the waiter and one for each of the 4 completers. Waiting for all five keeps
    // the referenced countdown alive, and it ensures the winner has recorded its number, which may
    // happen after the waiter has already resumed.
    Countdown countdown(1 + kCompleters);
    spawn(scheduler.pool(), awaitConfirmation(continuation, received, countdown));
    for (int c = 0; c < kCompleters; ++c) {
      Executor& executor = (c % 2 == 0) ? scheduler.userInitiated() : scheduler.utility();
      // Each completer offers its own number, 0 to 3, so comparing received with winner shows
      // whose value arrived. The initial -1 is none of these.
      executor.post([continuation, winner, c, &countdown, &totalWinners] {
        if (continuation->complete(c)) {
          winner->store(c);
          totalWinners.fetch_add(1);
        }
        countdown.done();
      });
    }
    ASSERT_TRUE(countdown.wait());
    if (received->load() != winner->load()) {
      mismatches.fetch_add(1);
    }
  }
  EXPECT_EQ(totalWinners.load(), kRounds);
  EXPECT_EQ(mismatches.load(), 0);
}

// The cancellation error is caught here so that done() is reached on both paths, once per task,
// whether the sleep ended normally or early.
Task<void> sleepThenCount(Duration delay, std::atomic<int>& cancelled, Countdown& countdown) {
  try {
    co_await sleep(delay);
  } catch (const CancellationError&) {
    cancelled.fetch_add(1);
  }
  countdown.done();
}

TEST_F(RealSchedulerStressTest, CancellingSleepingTasksEndsThemEarly) {
  constexpr int kTasks = 200;
  std::atomic<int> cancelled{0};
  Countdown countdown(kTasks);
  std::vector<TaskHandle> handles;
  for (int i = 0; i < kTasks; ++i) {
    // An hour is far beyond the 60 s limit, so the countdown can finish in time only through
    // cancellation.
    handles.push_back(spawn(scheduler.pool(), sleepThenCount(1h, cancelled, countdown)));
  }
  std::thread canceller([&] {
    // A task may not have begun its sleep when its handle is cancelled. Its sleep must then throw
    // as well, or the total would stay below 200.
    for (auto& handle : handles) {
      handle.cancel();
    }
  });
  canceller.join();
  ASSERT_TRUE(countdown.wait());
  EXPECT_EQ(cancelled.load(), kTasks);
}

TEST_F(RealSchedulerStressTest, ShortSleepsRacingCancellationResumeExactlyOnce) {
  constexpr int kTasks = 1000;
  std::atomic<int> cancelled{0};
  Countdown countdown(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    std::stop_source stop;
    // Delays run from 0 to 49 microseconds, short enough for the timer and the stop request to
    // race. Either may win, so the number cancelled is only bounded, not fixed.
    spawn(scheduler.pool(), sleepThenCount(std::chrono::microseconds(i % 50), cancelled, countdown),
          stop);
    // The copy shares its stop state with the one given to spawn and lives on after this
    // iteration. The lambda is mutable because request_stop is not a const member.
    scheduler.utility().post([stop]() mutable { stop.request_stop(); });
  }
  ASSERT_TRUE(countdown.wait());  // a double resume would crash or count past zero
  EXPECT_LE(cancelled.load(), kTasks);
}

}  // namespace
}  // namespace quorvane
