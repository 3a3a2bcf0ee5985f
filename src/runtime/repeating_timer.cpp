/*
 * Builds a repeating tick from one-shot delayed posts, each run posting its successor. The state
 * is shared with the queued item, so the item can still read the validity flag after the timer
 * object is gone.
 */
#include "runtime/repeating_timer.hpp"

#include <utility>

namespace quorvane {

RepeatingTimer::RepeatingTimer(Executor& executor, Duration interval, std::function<void()> tick)
    : state_(std::make_shared<State>(executor, interval, std::move(tick))) {
  scheduleNext(state_);
}

RepeatingTimer::~RepeatingTimer() {
  invalidate();
}

void RepeatingTimer::invalidate() {
  state_->valid.store(false, std::memory_order_release);
}

bool RepeatingTimer::isValid() const {
  return state_->valid.load(std::memory_order_acquire);
}

void RepeatingTimer::scheduleNext(const std::shared_ptr<State>& state) {
  state->executor.postAfter(state->interval, [state] {
    if (!state->valid.load(std::memory_order_acquire)) {
      return;
    }
    state->tick();
    // Checked again because the tick itself may invalidate the timer.
    if (state->valid.load(std::memory_order_acquire)) {
      scheduleNext(state);
    }
  });
}

}  // namespace quorvane
