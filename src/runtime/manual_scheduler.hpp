#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "runtime/scheduler.hpp"

namespace quorvane {

/// A scheduler on virtual time for tests. Nothing runs until the test says so; then work
/// runs on the calling thread in the order of its due time, and of posting among equals,
/// whichever executor it was posted to. Posting is thread-safe. An error escaping a work
/// item is reported on stderr and kept for the test to see; later work still runs.
class ManualScheduler final : public Scheduler {
 public:
  /// 2026-01-01 00:00:00 UTC: where virtual dates start unless a test says otherwise.
  static constexpr std::chrono::system_clock::time_point kDefaultStart{
      std::chrono::seconds{1767225600}};

  explicit ManualScheduler(std::chrono::system_clock::time_point start = kDefaultStart);
  ~ManualScheduler() override;

  Executor& main() override { return main_; }
  Executor& utility() override { return utility_; }
  Executor& userInitiated() override { return userInitiated_; }
  Executor& pool() override { return pool_; }
  [[nodiscard]] std::chrono::system_clock::time_point now() const override;

  /// Runs the one item due next if it is due now. Returns whether one ran.
  bool runNext();
  /// Runs the work that is due now, including work it posts for now. Returns how many ran.
  std::size_t runUntilIdle();
  /// Moves time forward by `delay`, running each item at its due time on the way.
  std::size_t advance(Duration delay);
  /// Runs until no work is left at all, moving time as far as needed but at most `limit`.
  std::size_t advanceUntilIdle(Duration limit = std::chrono::hours{1});

  [[nodiscard]] Duration elapsed() const;
  [[nodiscard]] std::size_t pendingCount() const;
  /// How long until the earliest queued item is due (zero when one is due now); empty when
  /// nothing is queued.
  [[nodiscard]] std::optional<Duration> timeUntilNextDue() const;
  /// Told, on the posting thread and outside the scheduler's lock, of every item posted
  /// and how long until it is due: a run loop that sleeps until the next due item hears of
  /// new work through it.
  void setPostObserver(std::function<void(Duration dueIn)> observer);
  /// The executor whose item is running now, or none between items.
  [[nodiscard]] const Executor* runningExecutor() const;
  /// Drops the queued work (its tasks destroyed) and ignores later posts.
  void shutDown();
  /// The errors that escaped work items so far, oldest first.
  [[nodiscard]] std::vector<std::exception_ptr> escapedErrors() const;

 private:
  class VirtualExecutor final : public Executor {
   public:
    VirtualExecutor(ManualScheduler& owner, std::string name);
    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    [[nodiscard]] bool isCurrent() const override;

   private:
    ManualScheduler& owner_;
    std::string name_;
  };

  struct Item {
    Duration due;
    std::uint64_t sequence;
    const Executor* executor;
    Work work;
  };
  struct LaterFirst {
    bool operator()(const Item& a, const Item& b) const {
      return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
  };

  void enqueue(const Executor* executor, Duration delay, Work work);
  std::optional<Item> popDueBy(Duration limit);
  std::size_t runDueBy(Duration limit);
  void runItem(Item& item);

  std::chrono::system_clock::time_point start_;
  mutable std::mutex mutex_;
  std::priority_queue<Item, std::vector<Item>, LaterFirst> queue_;
  Duration elapsed_{0};
  std::uint64_t nextSequence_ = 0;
  const Executor* running_ = nullptr;
  std::vector<std::exception_ptr> escapedErrors_;
  bool closed_ = false;
  std::function<void(Duration)> postObserver_;

  VirtualExecutor main_{*this, "main"};
  VirtualExecutor utility_{*this, "utility"};
  VirtualExecutor userInitiated_{*this, "user-initiated"};
  VirtualExecutor pool_{*this, "pool"};
};

}  // namespace quorvane
