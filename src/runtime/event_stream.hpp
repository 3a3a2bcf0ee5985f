#pragma once

#include <memory>

#include "runtime/publisher.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// A stream of events: subscribers receive only the values sent after they subscribed,
/// synchronously on the sending thread.
template <typename T>
class EventStream {
 public:
  void send(const T& value) const { subscribers_->deliver(value); }

  [[nodiscard]] Publisher<T> publisher() const { return Publisher<T>::of(subscribers_); }
  [[nodiscard]] Subscription sink(Sink<T> receive) const {
    return subscribers_->add(std::move(receive));
  }
  [[nodiscard]] std::size_t subscriberCount() const { return subscribers_->size(); }

 private:
  std::shared_ptr<SubscriberList<T>> subscribers_ = std::make_shared<SubscriberList<T>>();
};

}  // namespace quorvane
