#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>

namespace quorvane {

/// Keeps count of the spawned tasks that are still alive, so that a shutdown can ask every
/// one of them to stop and wait until they have ended before it closes the executors.
/// Tasks register as they are spawned and leave as their root frame goes, whether they
/// ended or were dropped by an executor that shut down.
class AsyncScope {
 public:
  AsyncScope() = default;
  AsyncScope(const AsyncScope&) = delete;
  AsyncScope& operator=(const AsyncScope&) = delete;

  /// The scope that `spawn` registers tasks in unless it is given another.
  static AsyncScope& process();

  /// Requests stop on every live task, and on every task spawned from now on.
  void requestStop();
  [[nodiscard]] bool stopRequested() const;
  /// How many spawned tasks are alive.
  [[nodiscard]] std::size_t size() const;
  /// Calls `callback` once, on the thread where the last task leaves (or at once when none
  /// is alive). It must be quick: a post to an event loop, say.
  void notifyWhenEmpty(std::function<void()> callback);

  /// A task's membership: it leaves the scope when this is destroyed.
  class Membership {
   public:
    Membership(AsyncScope& scope, std::stop_source stopSource);
    ~Membership();
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;

   private:
    AsyncScope& scope_;
    std::uint64_t id_;
  };

 private:
  std::uint64_t enter(std::stop_source stopSource);
  void leave(std::uint64_t id);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::stop_source> members_;
  std::uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::vector<std::function<void()>> emptyCallbacks_;
};

}  // namespace quorvane
