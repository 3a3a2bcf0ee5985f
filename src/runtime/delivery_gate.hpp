#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

/// Lets deliveries to one subscriber through until it is closed, with the contract of
/// `std::stop_callback`: `close()` returns only once no delivery runs on another thread,
/// and does not wait for one running on its own thread (a subscriber that cancels itself
/// from inside its delivery). No lock is held while a delivery runs.
class DeliveryGate {
 public:
  /// Runs `deliver()` unless the gate is closed.
  template <typename F>
  void pass(F&& deliver) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return;
      }
      runners_.push_back(std::this_thread::get_id());
    }
    struct Leave {
      DeliveryGate& gate;
      ~Leave() { gate.leave(); }
    } leave{*this};
    std::forward<F>(deliver)();
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    done_.wait(lock, [&] {
      return std::all_of(runners_.begin(), runners_.end(),
                         [self](std::thread::id runner) { return runner == self; });
    });
  }

  [[nodiscard]] bool isOpen() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      runners_.erase(std::find(runners_.begin(), runners_.end(), std::this_thread::get_id()));
    }
    done_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool closed_ = false;
  std::vector<std::thread::id> runners_;
};

}  // namespace quorvane
