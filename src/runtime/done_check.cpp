/*
 * Polls by reposting itself: a run that finds done() false posts the next one 200 ms later, until
 * one calls quit() or the state is gone.
 */
#include "runtime/done_check.hpp"

#include <utility>

namespace quorvane {

DoneCheck::DoneCheck(Executor& executor, std::function<bool()> done, std::function<void()> quit)
    : state_(std::make_shared<State>(executor, std::move(done), std::move(quit))) {
  schedule(state_, Duration::zero());
}

DoneCheck::~DoneCheck() {
  // Stops a check that already holds the state but has yet to read the flag.
  state_->active.store(false);
}

void DoneCheck::schedule(const std::shared_ptr<State>& state, Duration delay) {
  state->executor.postAfter(delay, [weakState = std::weak_ptr<State>(state)] {
    const auto state = weakState.lock();
    if (!state || !state->active.load()) {
      return;
    }
    if (state->done()) {
      state->quit();
    } else {
      schedule(state, kInterval);
    }
  });
}

}  // namespace quorvane
