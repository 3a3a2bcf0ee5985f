#pragma once

#include <memory>
#include <mutex>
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
    state_->subscribers->deliver(newValue);
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(newValue);
  }

  [[nodiscard]] Publisher<T> publisher() const {
    return Publisher<T>([weakState = std::weak_ptr<State>(state_)](Sink<T> receive) {
      auto state = weakState.lock();
      if (!state) {
        return Subscription();
      }
      receive(state->currentValue());
      return state->subscribers->add(std::move(receive));
    });
  }
  [[nodiscard]] Subscription sink(Sink<T> receive) const {
    return publisher().sink(std::move(receive));
  }

 private:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    T currentValue() {
      std::lock_guard lock(mutex);
      return value;
    }
    std::mutex mutex;
    T value;
    std::shared_ptr<SubscriberList<T>> subscribers = std::make_shared<SubscriberList<T>>();
  };

  std::shared_ptr<State> state_;
};

}  // namespace quorvane
