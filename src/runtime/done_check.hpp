#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/executor.hpp"

namespace quorvane {

/// Asks `done()` on `executor` now and then, and calls `quit()` once it answers true; for
/// loops that serve real time and have no other way to learn that a run's goal was met
/// (the demo played through, the last report answered). Stops asking when destroyed.
class DoneCheck {
 public:
  static constexpr Duration kInterval = std::chrono::milliseconds(200);

  DoneCheck(Executor& executor, std::function<bool()> done, std::function<void()> quit);
  ~DoneCheck();
  DoneCheck(const DoneCheck&) = delete;
  DoneCheck& operator=(const DoneCheck&) = delete;

 private:
  struct State {
    State(Executor& executor, std::function<bool()> done, std::function<void()> quit)
        : executor(executor), done(std::move(done)), quit(std::move(quit)) {}

    Executor& executor;
    std::function<bool()> done;
    std::function<void()> quit;
    std::atomic<bool> active{true};
  };
  static void schedule(const std::shared_ptr<State>& state, Duration delay);

  std::shared_ptr<State> state_;
};

}  // namespace quorvane
