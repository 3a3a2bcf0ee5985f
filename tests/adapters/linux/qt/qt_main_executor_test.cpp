/*
 * Checks that work handed to the executor runs on the GUI thread, in order or by its due time.
 * Each test queues its work first and then turns the Qt event loop through serveUntil, because
 * queued work waits for that loop. The work and the final checks share one thread, so plain
 * variables can carry the results.
 */
#include "adapters/linux/qt/qt_main_executor.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// Serves the Qt event loop until `done` holds, for `limit` at the most.
template <typename Condition>
bool serveUntil(Condition done, std::chrono::milliseconds limit = 5s) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(limit);
  // The wait blocks until an event arrives; the deadline's own timeout is one, so a condition that
  // never holds still ends the loop.
  while (!done() && deadline.isActive()) {
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  return done();
}

TEST(QtMainExecutorTest, RunsWorkFromAnyThreadOnTheGuiThreadInOrder) {
  QtMainExecutor executor;
  std::vector<int> order;
  std::atomic<bool> offGuiThread{false};
  // Being on the GUI thread is not enough: the executor counts as current only while it runs work,
  // as the check inside the posted work shows.
  EXPECT_FALSE(executor.isCurrent());
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      executor.post([&, i] {
        offGuiThread = offGuiThread ||
                       QThread::currentThread() != QCoreApplication::instance()->thread() ||
                       !executor.isCurrent();
        order.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(serveUntil([&] { return order.size() == 100; }));
  EXPECT_FALSE(offGuiThread);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  }
}

TEST(QtMainExecutorTest, DelayedWorkRunsByItsDueTimeAndNotBefore) {
  QtMainExecutor executor;
  std::vector<int> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firedAfter{};
  // Queued in the reverse of their due times, so 0, 1, 2 can only come from the delays; a negative
  // delay is simply due first.
  executor.postAfter(60ms, [&] {
    firedAfter = std::chrono::steady_clock::now() - start;
    order.push_back(2);
  });
  executor.postAfter(5ms, [&] { order.push_back(1); });
  executor.postAfter(-1ms, [&] { order.push_back(0); });
  ASSERT_TRUE(serveUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(firedAfter, 60ms);
}

TEST(QtMainExecutorTest, WorkThatThrowsLeavesTheLoopRunning) {
  QtMainExecutor executor;
  bool after = false;
  executor.post([] { throw std::runtime_error("escaped"); });
  executor.post([&] { after = true; });
  EXPECT_TRUE(serveUntil([&] { return after; }));
}

TEST(QtMainExecutorTest, WorkQueuedForAGoneExecutorIsDropped) {
  bool ran = false;
  {
    QtMainExecutor executor;
    executor.post([&] { ran = true; });
    executor.postAfter(1ms, [&] { ran = true; });
  }
  // The condition never holds, so the loop is served for the full 50 ms, well past the 1 ms delay.
  serveUntil([] { return false; }, 50ms);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvane
