#pragma once

#include <memory>
#include <utility>

#include "runtime/executor.hpp"

namespace quorvane {

/// Wraps `action(owner, args...)` so that it holds `owner` weakly and does nothing once
/// the owner is gone: for subscriptions, timers and delayed work.
template <typename Owner, typename Action>
auto weakly(std::weak_ptr<Owner> owner, Action action) {
  return [owner = std::move(owner), action = std::move(action)](auto&&... args) {
    if (auto strong = owner.lock()) {
      action(*strong, std::forward<decltype(args)>(args)...);
    }
  };
}

template <typename Owner, typename Action>
auto weakly(const std::shared_ptr<Owner>& owner, Action action) {
  return weakly(std::weak_ptr<Owner>(owner), std::move(action));
}

/// Posts `action(owner)` to `executor`, skipped if the owner is gone by then.
template <typename Owner, typename Action>
void postWeakly(Executor& executor, std::weak_ptr<Owner> owner, Action action) {
  executor.post(weakly(std::move(owner), std::move(action)));
}

/// Posts `action(owner)` to run after `delay`, skipped if the owner is gone by then.
template <typename Owner, typename Action>
void postAfterWeakly(Executor& executor, Duration delay, std::weak_ptr<Owner> owner,
                     Action action) {
  executor.postAfter(delay, weakly(std::move(owner), std::move(action)));
}

}  // namespace quorvane
