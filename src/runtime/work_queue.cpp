#include "runtime/work_queue.hpp"

#include <utility>

namespace quorvane {

WorkQueue::~WorkQueue() {
  close();
}

void WorkQueue::push(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    ready_.push_back(std::move(work));
  }
  changed_.notify_one();
}

void WorkQueue::pushAfter(Duration delay, Work work) {
  if (delay <= Duration::zero()) {
    push(std::move(work));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    timed_.push(TimedItem{Clock::now() + delay, nextSequence_++, std::move(work)});
  }
  // Every waiter may be sleeping until a later deadline than this one.
  changed_.notify_all();
}

std::optional<Work> WorkQueue::next() {
  std::unique_lock lock(mutex_);
  while (!closed_ && !std::exchange(interrupted_, false)) {
    moveDueItems(Clock::now());
    if (!ready_.empty()) {
      Work work = std::move(ready_.front());
      ready_.pop_front();
      return work;
    }
    if (timed_.empty()) {
      changed_.wait(lock);
    } else {
      // A copy: the heap may reallocate while this thread waits.
      const Clock::time_point due = timed_.top().due;
      changed_.wait_until(lock, due);
    }
  }
  return std::nullopt;
}

void WorkQueue::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  changed_.notify_all();
}

void WorkQueue::close() {
  // Dropped items are destroyed outside the lock: their captures may post again.
  std::deque<Work> droppedReady;
  std::priority_queue<TimedItem, std::vector<TimedItem>, LaterFirst> droppedTimed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    droppedReady.swap(ready_);
    droppedTimed.swap(timed_);
  }
  changed_.notify_all();
}

void WorkQueue::moveDueItems(Clock::time_point now) {
  while (!timed_.empty() && timed_.top().due <= now) {
    // The heap only hands out const references; the item is removed right after.
    ready_.push_back(std::move(const_cast<TimedItem&>(timed_.top()).work));
    timed_.pop();
  }
}

}  // namespace quorvane
