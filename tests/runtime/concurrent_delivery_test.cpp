// Subscriptions, properties and writes behind across real threads; the test command runs
// these under ThreadSanitizer too. Waits are bounded only to fail rather than hang.
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/thread_pool_executor.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafetyLimit = 30s;

// Three threads take part: the sender is held inside the callback, the canceller has to block
// until that callback returns, and the test thread decides when it may.
TEST(SubscriptionConcurrencyTest, CancelWaitsForADeliveryInFlightOnAnotherThread) {
  EventStream<int> stream;
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> deliveryFinished{false};
  Subscription subscription = stream.sink([&](const int&) {
    entered.count_down();
    released.wait_for(kSafetyLimit);
    deliveryFinished.store(true);
  });
  std::thread sender([&] { stream.send(1); });
  // Only from here on is a delivery surely in flight; cancelling earlier could find nothing to
  // wait for.
  entered.wait();

  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    subscription.cancel();
    cancelled.store(true);
  });
  std::this_thread::sleep_for(20ms);  // gives a faulty cancel the time to return early
  EXPECT_FALSE(cancelled.load());
  release.set_value();
  canceller.join();
  sender.join();
  EXPECT_TRUE(deliveryFinished.load());
  EXPECT_TRUE(cancelled.load());
}

TEST(SubscriptionConcurrencyTest, ASubscriberMayCancelItselfWhileItReceives) {
  EventStream<int> stream;
  int received = 0;
  // Declared before it is assigned, so that the callback can refer to it.
  Subscription subscription;
  subscription = stream.sink([&](const int&) {
    ++received;
    subscription.cancel();  // must not wait for itself
  });
  stream.send(1);
  stream.send(2);
  // The second value finds no subscriber, so the cancel took effect from within the callback.
  EXPECT_EQ(received, 1);
}

TEST(SubscriptionConcurrencyTest, ASubscriberAddedDuringAnAssignmentNeverMissesItsValue) {
  constexpr int kRounds = 2000;
  // Each round races one assignment against one subscription. If the subscription comes first, the
  // assignment delivers the 1; if it comes second, the sink has to hand over the current value.
  for (int round = 0; round < kRounds; ++round) {
    ObservableProperty<int> property(0);
    std::latch start(2);
    std::atomic<int> lastSeen{-1};
    Subscription subscription;
    std::thread assigner([&] {
      start.arrive_and_wait();
      property.set(1);
    });
    std::thread subscriber([&] {
      start.arrive_and_wait();
      subscription = property.sink([&](const int& value) {
        int seen = lastSeen.load();
        // Keeps the highest value seen, because the 0 and the 1 may arrive from different threads.
        // A failed exchange reloads seen, so the loop ends once the stored value is at least as
        // high.
        while (value > seen && !lastSeen.compare_exchange_weak(seen, value)) {
        }
      });
    });
    assigner.join();
    subscriber.join();
    ASSERT_EQ(lastSeen.load(), 1) << "round " << round;
  }
}

TEST(WriteBehindConcurrencyTest, TheLastWriteHoldsTheLastStateWhateverThreadsChangeIt) {
  // Two threads, so that two writes could run at once if WriteBehind did not keep them apart.
  ThreadPoolExecutor writers("writers", 2);
  std::mutex stateMutex;
  int state = 0;
  std::mutex storedMutex;
  int stored = -1;
  std::atomic<int> writesAtOnce{0};
  std::atomic<bool> overlapped{false};
  WriteBehind writeBehind(writers, [&] {
    // A count other than zero means that another write has not finished yet.
    if (writesAtOnce.fetch_add(1) != 0) {
      overlapped.store(true);
    }
    int snapshot = 0;
    {
      std::lock_guard lock(stateMutex);
      snapshot = state;
    }
    // Widens the gap between reading the state and storing it, where an overlapping write could
    // put an older state over a newer one.
    std::this_thread::yield();
    {
      std::lock_guard lock(storedMutex);
      stored = snapshot;
    }
    writesAtOnce.fetch_sub(1);
    return true;
  });

  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t) {
    changers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard lock(stateMutex);
          ++state;
        }
        // Marked only after the change, so a write that follows the mark sees it.
        writeBehind.markDirty();
      }
    });
  }
  for (auto& changer : changers) {
    changer.join();
  }
  writeBehind.flush();
  EXPECT_FALSE(overlapped.load());
  std::lock_guard lock(storedMutex);
  // Four threads with 500 increments each make 2000; a lower number would mean that the last
  // change was not written.
  EXPECT_EQ(stored, 2000);
}

TEST(WriteBehindConcurrencyTest, AFailedWriteStaysDirtyForTheNextOne) {
  std::atomic<int> attempts{0};
  bool failNext = true;
  // Without an executor the write runs inside markDirty, which is why the attempt counts right
  // away.
  WriteBehind writeThrough([&] {
    attempts.fetch_add(1);
    // The first call swaps out true and reports a failure; later calls find false and report
    // success.
    return !std::exchange(failNext, false);
  });
  writeThrough.markDirty();
  EXPECT_EQ(attempts.load(), 1);
  writeThrough.flush();  // still dirty: written now
  EXPECT_EQ(attempts.load(), 2);
  writeThrough.flush();  // clean: nothing to write
  EXPECT_EQ(attempts.load(), 2);
}

}  // namespace
}  // namespace quorvane
