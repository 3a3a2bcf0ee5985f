/*
 * Serves main_ on the calling thread until quit, which an optional completion check may call.
 */
#include "adapters/console/threaded_run_loop.hpp"

#include <optional>

#include "runtime/done_check.hpp"

namespace quorvane {

ThreadedRunLoop::ThreadedRunLoop() = default;

ThreadedRunLoop::~ThreadedRunLoop() {
  shutDown();
}

void ThreadedRunLoop::run(const std::function<bool()>& done) {
  // Declared outside the if so that the check lasts until the run returns.
  std::optional<DoneCheck> check;
  if (done) {
    check.emplace(*main_, done, [this] { quit(); });
  }
  main_->run();
}

void ThreadedRunLoop::shutDown() {
  scheduler_->shutDown();
  main_->shutDown();
}

}  // namespace quorvane
