#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/delivery_gate.hpp"
#include "runtime/executor.hpp"
#include "runtime/subscriber_list.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// A source of values to subscribe to, with the operators the services chain onto it.
/// Cheap to copy; subscribing to a publisher whose source is gone yields nothing.
template <typename T>
class Publisher {
 public:
  using Subscribe = std::function<Subscription(Sink<T>)>;

  explicit Publisher(Subscribe subscribe) : subscribe_(std::move(subscribe)) {}

  /// Receives values until the returned subscription ends.
  [[nodiscard]] Subscription sink(Sink<T> receive) const { return subscribe_(std::move(receive)); }

  /// Delivers each value as a work item of `executor`; none after cancellation.
  [[nodiscard]] Publisher receiveOn(Executor& executor) const {
    return Publisher([upstream = subscribe_, &executor](Sink<T> downstream) {
      auto delivery = std::make_shared<Delivery>(std::move(downstream));
      Subscription source = upstream([delivery, &executor](const T& value) {
        executor.post([delivery, value] { delivery->deliver(value); });
      });
      return Delivery::cancelling(delivery, std::move(source));
    });
  }

  /// Delivers a value on `executor` once `delay` has passed without a newer value.
  [[nodiscard]] Publisher debounce(Duration delay, Executor& executor) const {
    return Publisher([upstream = subscribe_, delay, &executor](Sink<T> downstream) {
      auto delivery = std::make_shared<Delivery>(std::move(downstream));
      auto latest = std::make_shared<Latest>();
      Subscription source = upstream([delivery, latest, delay, &executor](const T& value) {
        const std::uint64_t generation = latest->replace(value);
        executor.postAfter(delay, [delivery, latest, generation] {
          if (auto value = latest->takeIfStill(generation)) {
            delivery->deliver(*value);
          }
        });
      });
      return Delivery::cancelling(delivery, std::move(source));
    });
  }

  /// Delivers `transform(value)` for each value.
  template <typename F, typename U = std::invoke_result_t<F, const T&>>
  [[nodiscard]] Publisher<U> map(F transform) const {
    return Publisher<U>([upstream = subscribe_, transform](Sink<U> downstream) {
      return upstream([transform, downstream = std::move(downstream)](const T& value) {
        downstream(transform(value));
      });
    });
  }

  /// A publisher over a subscriber list held weakly.
  static Publisher of(std::weak_ptr<SubscriberList<T>> list) {
    return Publisher([list = std::move(list)](Sink<T> receive) {
      auto strong = list.lock();
      return strong ? strong->add(std::move(receive)) : Subscription();
    });
  }

 private:
  /// The downstream end of an operator: stops delivering once cancelled, and the
  /// cancellation waits for a delivery in flight on another thread.
  class Delivery {
   public:
    explicit Delivery(Sink<T> sink) : sink_(std::move(sink)) {}
    void deliver(const T& value) {
      gate_.pass([&] { sink_(value); });
    }
    /// The subscription handed downstream: it silences `delivery`, then ends `source`.
    static Subscription cancelling(std::shared_ptr<Delivery> delivery, Subscription source) {
      auto held = std::make_shared<Subscription>(std::move(source));
      return Subscription([delivery = std::move(delivery), held] {
        delivery->gate_.close();
        held->cancel();
      });
    }

   private:
    Sink<T> sink_;
    DeliveryGate gate_;
  };

  /// The newest value seen by a debounce, with a counter that tells stale timers apart.
  class Latest {
   public:
    std::uint64_t replace(const T& value) {
      std::lock_guard lock(mutex_);
      value_ = value;
      return ++generation_;
    }
    std::optional<T> takeIfStill(std::uint64_t generation) {
      std::lock_guard lock(mutex_);
      if (generation != generation_ || !value_) {
        return std::nullopt;
      }
      return std::exchange(value_, std::nullopt);
    }

   private:
    std::mutex mutex_;
    std::optional<T> value_;
    std::uint64_t generation_ = 0;
  };

  Subscribe subscribe_;
};

}  // namespace quorvane
