/*
 * Tracks live tasks in a map from id to stop source, guarded by one mutex. A Membership enters on
 * construction and leaves on destruction, and the leave that empties the map fires the callbacks
 * queued until then. Stop requests and callbacks run after the mutex is released, so they may call
 * back into the scope.
 */
#include "runtime/async_scope.hpp"

#include <utility>

namespace quorvane {

AsyncScope& AsyncScope::process() {
  static AsyncScope scope;
  return scope;
}

void AsyncScope::requestStop() {
  std::vector<std::stop_source> members;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    members.reserve(members_.size());
    for (const auto& [id, source] : members_) {
      members.push_back(source);
    }
  }
  // Outside the lock: stop callbacks resume tasks, which may spawn or end others.
  for (auto& source : members) {
    source.request_stop();
  }
}

bool AsyncScope::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t AsyncScope::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

void AsyncScope::notifyWhenEmpty(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!members_.empty()) {
      emptyCallbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

std::uint64_t AsyncScope::enter(std::stop_source stopSource) {
  bool stopNow = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    // Read under the same lock as the insertion: a task entering around requestStop() is either in
    // its snapshot or sees the flag here, so none slips between.
    stopNow = stopping_;
    members_.emplace(id, stopSource);
  }
  if (stopNow) {
    stopSource.request_stop();
  }
  return id;
}

void AsyncScope::leave(std::uint64_t id) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    members_.erase(id);
    if (members_.empty()) {
      // The swap clears the list, so a callback runs once even if the scope fills and empties
      // again.
      callbacks.swap(emptyCallbacks_);
    }
  }
  for (auto& callback : callbacks) {
    callback();
  }
}

AsyncScope::Membership::Membership(AsyncScope& scope, std::stop_source stopSource)
    : scope_(scope), id_(scope.enter(std::move(stopSource))) {}

AsyncScope::Membership::~Membership() {
  scope_.leave(id_);
}

}  // namespace quorvane
