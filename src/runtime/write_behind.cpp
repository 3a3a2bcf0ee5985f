#include "runtime/write_behind.hpp"

#include <utility>

namespace quorvane {

WriteBehind::WriteBehind(Executor& executor, Write write)
    : state_(std::make_shared<State>(&executor, std::move(write))) {}

WriteBehind::WriteBehind(Write write)
    : state_(std::make_shared<State>(nullptr, std::move(write))) {}

WriteBehind::~WriteBehind() {
  flush();
  std::unique_lock lock(state_->mutex);
  state_->closed = true;  // a write posted but not yet run does nothing now
  // One a queued job began after the flush (a change made meanwhile) still uses the owner:
  // it ends before the owner goes.
  state_->writerDone.wait(lock, [this] { return !state_->writing; });
}

void WriteBehind::markDirty() {
  bool postWrite = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->dirty = true;
    if (state_->executor != nullptr && !state_->posted && !state_->closed) {
      state_->posted = true;
      postWrite = true;
    }
  }
  if (state_->executor == nullptr) {
    drain(*state_);  // writing through
  } else if (postWrite) {
    state_->executor->post([weakState = std::weak_ptr<State>(state_)] {
      const auto state = weakState.lock();
      if (!state) {
        return;
      }
      {
        std::lock_guard lock(state->mutex);
        state->posted = false;  // changes from now on need a write of their own
      }
      drain(*state);
    });
  }
}

bool WriteBehind::flush() {
  return drain(*state_);
}

bool WriteBehind::drain(State& state) {
  std::unique_lock lock(state.mutex);
  state.writerDone.wait(lock, [&state] { return !state.writing; });
  while (state.dirty && !state.closed) {
    state.dirty = false;
    state.writing = true;
    lock.unlock();
    bool stored = false;
    try {
      stored = state.write();
    } catch (...) {
      stored = false;
    }
    lock.lock();
    state.writing = false;
    state.writerDone.notify_all();
    if (!stored) {
      state.dirty = true;  // kept for the next change's write, or the flush
      break;
    }
  }
  return !state.dirty;
}

}  // namespace quorvane
