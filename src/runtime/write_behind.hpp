#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/executor.hpp"

namespace quorvane {

/// Writes an owner's state behind its changes: each change marks the state dirty, and one
/// write, posted to `executor`, stores the latest state for any number of changes made
/// before it ran. One write runs at a time, and each takes its snapshot after the changes
/// it covers, so the last write always holds the last state. No lock of this class is held
/// while `write` runs; `write` takes the owner's snapshot under the owner's lock and stores
/// it outside, and answers false when storing failed (the state stays dirty for the next
/// write). `flush()` and the destructor store what is still dirty before they return, and
/// no write runs once the destructor has returned.
class WriteBehind {
 public:
  using Write = std::function<bool()>;

  /// Writes behind, on `executor`.
  WriteBehind(Executor& executor, Write write);
  /// Writes through: `markDirty()` stores the state before it returns (one write at a time
  /// still, whatever thread calls it).
  explicit WriteBehind(Write write);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /// The state changed: a write is scheduled unless one is already waiting to run.
  void markDirty();
  /// Stores the state now if it is dirty, after a write in progress has finished; false
  /// when the state is still dirty because a write failed.
  bool flush();

 private:
  struct State {
    State(Executor* executor, Write write) : executor(executor), write(std::move(write)) {}

    Executor* executor;  // none when writing through
    Write write;
    std::mutex mutex;
    std::condition_variable writerDone;
    bool dirty = false;
    bool writing = false;
    bool posted = false;
    bool closed = false;
  };
  static bool drain(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace quorvane
