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
  WorkQueue() = default;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  /// Closes the queue first: dropped items may post again while they are destroyed.
  ~WorkQueue();

  void push(Work work);
  void pushAfter(Duration delay, Work work);

  /// Blocks until an item is due, the queue is closed or a waiter is interrupted; empty
  /// once closed, and once for each interruption.
  std::optional<Work> next();

  /// Makes one call of `next()` (the one waiting now, or the next one) return empty.
  void interrupt();
  /// Wakes every waiter; queued items are dropped (outside the lock) and later ones too.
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
  bool interrupted_ = false;
};

}  // namespace quorvane
