/*
 * Feeds the work of all its executors into one priority queue, ordered by due time and then
 * posting sequence. Posting stamps an item with the virtual time plus its delay; the run methods
 * pop items up to a limit, move the clock to each due time and run the work on the calling thread.
 * One mutex guards this state and is released while work or the post observer runs, so either may
 * post again.
 */
#include "runtime/manual_scheduler.hpp"

#include <algorithm>
#include <utility>

#include "runtime/work_error_report.hpp"

namespace quorvane {

ManualScheduler::VirtualExecutor::VirtualExecutor(ManualScheduler& owner, std::string name)
    : owner_(owner), name_(std::move(name)) {}

void ManualScheduler::VirtualExecutor::post(Work work) {
  owner_.enqueue(this, Duration::zero(), std::move(work));
}

void ManualScheduler::VirtualExecutor::postAfter(Duration delay, Work work) {
  owner_.enqueue(this, delay, std::move(work));
}

bool ManualScheduler::VirtualExecutor::isCurrent() const {
  return owner_.runningExecutor() == this;
}

ManualScheduler::ManualScheduler(std::chrono::system_clock::time_point start) : start_(start) {}

ManualScheduler::~ManualScheduler() {
  shutDown();
}

void ManualScheduler::shutDown() {
  {
    std::lock_guard lock(mutex_);
    // Set before the queue is drained, so that enqueue() refuses whatever dying work posts.
    closed_ = true;
  }
  // Leftover work is dropped outside the lock, until none is left: destroying it (a task
  // dropped unrun is destroyed) may post again.
  while (true) {
    std::priority_queue<Item, std::vector<Item>, LaterFirst> leftovers;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        return;
      }
      leftovers.swap(queue_);
    }
  }
}

std::chrono::system_clock::time_point ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  // Where the system clock ticks coarser than nanoseconds, the cast drops the remainder.
  return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualScheduler::runNext() {
  auto item = popDueBy(elapsed());
  if (item) {
    runItem(*item);
  }
  return item.has_value();
}

std::size_t ManualScheduler::runUntilIdle() {
  return runDueBy(elapsed());
}

std::size_t ManualScheduler::advance(Duration delay) {
  // The target is fixed before anything runs. With advance(100 ms), an item due at 40 ms that
  // posts another 30 ms ahead gets both run, at 40 and 70, and the clock ends at 100.
  const Duration target = elapsed() + std::max(delay, Duration::zero());
  const std::size_t ran = runDueBy(target);
  std::lock_guard lock(mutex_);
  elapsed_ = target;
  return ran;
}

std::size_t ManualScheduler::advanceUntilIdle(Duration limit) {
  // Unlike advance(), this leaves the clock at the last item run, not at the limit; items due
  // later stay queued.
  return runDueBy(elapsed() + limit);
}

Duration ManualScheduler::elapsed() const {
  std::lock_guard lock(mutex_);
  return elapsed_;
}

std::size_t ManualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

const Executor* ManualScheduler::runningExecutor() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void ManualScheduler::enqueue(const Executor* executor, Duration delay, Work work) {
  const Duration dueIn = std::max(delay, Duration::zero());
  std::function<void(Duration)> observer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;  // the work is dropped as the function returns, outside the lock
    }
    queue_.push(Item{elapsed_ + dueIn, nextSequence_++, executor, std::move(work)});
    // Copied under the lock so that the call below can run outside it, even if the observer is
    // replaced meanwhile.
    observer = postObserver_;
  }
  if (observer) {
    observer(dueIn);
  }
}

std::optional<Duration> ManualScheduler::timeUntilNextDue() const {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    return std::nullopt;
  }
  return std::max(queue_.top().due - elapsed_, Duration::zero());
}

void ManualScheduler::setPostObserver(std::function<void(Duration dueIn)> observer) {
  std::lock_guard lock(mutex_);
  postObserver_ = std::move(observer);
}

std::optional<ManualScheduler::Item> ManualScheduler::popDueBy(Duration limit) {
  std::lock_guard lock(mutex_);
  if (queue_.empty() || queue_.top().due > limit) {
    return std::nullopt;
  }
  // The heap only hands out const references; the item is removed right after.
  Item item = std::move(const_cast<Item&>(queue_.top()));
  queue_.pop();
  // The clock doesn't step back for an overdue item, such as one posted from another thread just
  // before advance() stored its target.
  elapsed_ = std::max(elapsed_, item.due);
  return item;
}

std::size_t ManualScheduler::runDueBy(Duration limit) {
  std::size_t ran = 0;
  while (auto item = popDueBy(limit)) {
    runItem(*item);
    ++ran;
  }
  return ran;
}

void ManualScheduler::runItem(Item& item) {
  const Executor* previous = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The old value is kept because an item may itself run the scheduler; the outer item's
    // executor is current again once the inner one ends.
    previous = std::exchange(running_, item.executor);
  }
  struct RestoreRunning {
    ManualScheduler& self;
    const Executor* previous;
    ~RestoreRunning() {
      std::lock_guard lock(self.mutex_);
      self.running_ = previous;
    }
  } restore{*this, previous};
  try {
    item.work();
  } catch (...) {
    reportEscapedWorkError("manual scheduler", std::current_exception());
    // Released as the handler ends, before the destructor of `restore` takes the same mutex.
    std::lock_guard lock(mutex_);
    escapedErrors_.push_back(std::current_exception());
  }
}

std::vector<std::exception_ptr> ManualScheduler::escapedErrors() const {
  std::lock_guard lock(mutex_);
  return escapedErrors_;
}

}  // namespace quorvane
