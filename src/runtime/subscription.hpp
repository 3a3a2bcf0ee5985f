#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quorvane {

class Cancellables;

/// Keeps a subscription alive; cancels it when destroyed or reset. Move-only.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  /// Stops deliveries; later deliveries already queued on an executor are dropped too.
  void cancel() noexcept;
  /// Hands the subscription to an owner's set, where it lives as long as the owner.
  void storeIn(Cancellables& cancellables) &&;

 private:
  std::function<void()> cancel_;
};

/// The set of subscriptions an object holds; they end with it.
class Cancellables {
 public:
  void insert(Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }
  void clear() noexcept { subscriptions_.clear(); }
  [[nodiscard]] std::size_t size() const { return subscriptions_.size(); }
  [[nodiscard]] bool empty() const { return subscriptions_.empty(); }

 private:
  std::vector<Subscription> subscriptions_;
};

}  // namespace quorvane
