#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/delivery_gate.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

template <typename T>
using Sink = std::function<void(const T&)>;

/// The subscribers of one event stream or property. Deliveries run on the sending thread,
/// outside the lock, to a snapshot of the list; a subscriber cancelled meanwhile is skipped,
/// and cancelling waits for a delivery in flight on another thread (not for one on its own
/// thread: a subscriber may cancel itself while it receives).
template <typename T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
 public:
  Subscription add(Sink<T> sink) {
    auto entry = std::make_shared<Entry>(std::move(sink));
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(entry);
    }
    return Subscription([list = this->weak_from_this(), weakEntry = std::weak_ptr<Entry>(entry)] {
      auto entry = weakEntry.lock();
      if (!entry) {
        return;
      }
      entry->gate.close();
      if (auto strongList = list.lock()) {
        strongList->remove(entry);
      }
    });
  }

  void deliver(const T& value) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = entries_;
    }
    for (const auto& entry : snapshot) {
      entry->gate.pass([&] { entry->sink(value); });
    }
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    explicit Entry(Sink<T> sink) : sink(std::move(sink)) {}
    Sink<T> sink;
    DeliveryGate gate;
  };

  void remove(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    std::erase(entries_, entry);
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace quorvane
