/*
 * Serves the queue on the thread that calls run(), which is marked for the whole loop, so
 * isCurrent() holds inside work items there.
 */
#include "runtime/main_run_loop.hpp"

#include <utility>

#include "runtime/current_executor.hpp"
#include "runtime/work_error_report.hpp"

namespace quorvane {

MainRunLoop::~MainRunLoop() {
  shutDown();
}

void MainRunLoop::post(Work work) {
  queue_.push(std::move(work));
}

void MainRunLoop::postAfter(Duration delay, Work work) {
  queue_.pushAfter(delay, std::move(work));
}

bool MainRunLoop::isCurrent() const {
  return CurrentExecutor::get() == this;
}

void MainRunLoop::run() {
  CurrentExecutor::Scope scope(this);
  // Each item is destroyed at the end of its pass, before the next is fetched, which releases its
  // captures.
  while (auto work = queue_.next()) {
    try {
      (*work)();
    } catch (...) {
      reportEscapedWorkError("main run loop", std::current_exception());
    }
  }
}

void MainRunLoop::quit() {
  queue_.interrupt();
}

void MainRunLoop::shutDown() {
  queue_.close();
}

}  // namespace quorvane
