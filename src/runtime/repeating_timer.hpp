#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/executor.hpp"

namespace quorvane {

/// Calls `tick` on `executor` every `interval` (first after one interval) until it is
/// invalidated or destroyed.
class RepeatingTimer {
 public:
  RepeatingTimer(Executor& executor, Duration interval, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void invalidate();
  [[nodiscard]] bool isValid() const;

 private:
  struct State {
    State(Executor& executor, Duration interval, std::function<void()> tick)
        : executor(executor), interval(interval), tick(std::move(tick)) {}
    Executor& executor;
    Duration interval;
    std::function<void()> tick;
    std::atomic<bool> valid{true};
  };
  static void scheduleNext(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace quorvane
