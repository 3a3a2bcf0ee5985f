#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/publisher.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// A value whose subscribers receive the current value when they subscribe and then every
/// assignment, also one that leaves the value unchanged.
///
/// As with a will-set notification, subscribers are told of a new value on the assigning
/// thread before it is stored: `value()` read inside a synchronous subscriber still gives the
/// previous value. Subscribers that hop with `receiveOn` see it stored.
///
/// A subscriber registers and reads its first value under one lock, and that value is the
/// one being assigned when an assignment is under way on another thread: it never misses
/// a value for good.
template <typename T>
class ObservableProperty {
 public:
  explicit ObservableProperty(T initial = T{})
      : state_(std::make_shared<State>(std::move(initial))) {}

  [[nodiscard]] T value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  void set(T newValue) {
    std::uint64_t assignment = 0;
    {
      std::lock_guard lock(state_->mutex);
      assignment = ++state_->lastAssignment;
      state_->assigning = newValue;
    }
    state_->subscribers->deliver(newValue);
    std::lock_guard lock(state_->mutex);
    if (assignment > state_->storedAssignment) {
      state_->storedAssignment = assignment;
      state_->value = std::move(newValue);
    }
    if (assignment == state_->lastAssignment) {
      state_->assigning.reset();
    }
  }

  [[nodiscard]] Publisher<T> publisher() const {
    return Publisher<T>([weakState = std::weak_ptr<State>(state_)](Sink<T> receive) {
      auto state = weakState.lock();
      if (!state) {
        return Subscription();
      }
      std::optional<T> first;
      Subscription subscription;
      {
        std::lock_guard lock(state->mutex);
        first = state->assigning ? *state->assigning : state->value;
        subscription = state->subscribers->add(receive);
      }
      receive(*first);
      return subscription;
    });
  }
  [[nodiscard]] Subscription sink(Sink<T> receive) const {
    return publisher().sink(std::move(receive));
  }

 private:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    /// The newest value being assigned, until its assignment is stored.
    std::optional<T> assigning;
    std::uint64_t lastAssignment = 0;
    std::uint64_t storedAssignment = 0;
    std::shared_ptr<SubscriberList<T>> subscribers = std::make_shared<SubscriberList<T>>();
  };

  std::shared_ptr<State> state_;
};

}  // namespace quorvane
