#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "runtime/executor.hpp"

namespace quorvane {

/// A blocking queue of work items, some of them due later; shared by the real executors.
/// Items due at the same time run in the order they were posted.
class WorkQueue {
 public:
  void push(Work work);
  void pushAfter(Duration delay, Work work);

  /// Blocks until an item is due or the queue is closed; empty once closed.
  std::optional<Work> next();

  /// Wakes every waiter; later items are dropped.
  void close();

 private:
  using Clock = std::chrono::steady_clock;

  struct TimedItem {
    Clock::time_point due;
    std::uint64_t sequence;
    Work work;
  };
  struct LaterFirst {
    bool operator()(const TimedItem& a, const TimedItem& b) const {
      return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
  };

  void moveDueItems(Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> ready_;
  std::priority_queue<TimedItem, std::vector<TimedItem>, LaterFirst> timed_;
  std::uint64_t nextSequence_ = 0;
  bool closed_ = false;
};

}  // namespace quorvane
