/*
 * Runs posted work on several threads that all pull from one queue: posting only enqueues, and
 * each thread takes an item and runs it, again and again, until the queue closes.
 */
#include "runtime/thread_pool_executor.hpp"

#include <utility>

#include "runtime/current_executor.hpp"
#include "runtime/work_error_report.hpp"

namespace quorvane {

ThreadPoolExecutor::ThreadPoolExecutor(std::string name, std::size_t threadCount)
    : name_(std::move(name)) {
  threads_.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) {
    threads_.emplace_back([this] { serve(); });
  }
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  shutDown();
}

void ThreadPoolExecutor::shutDown() {
  queue_.close();
  for (auto& thread : threads_) {
    // Threads already joined are skipped, so the destructor can follow an explicit shutDown().
    if (thread.joinable()) {
      thread.join();
    }
  }
}

void ThreadPoolExecutor::post(Work work) {
  queue_.push(std::move(work));
}

void ThreadPoolExecutor::postAfter(Duration delay, Work work) {
  queue_.pushAfter(delay, std::move(work));
}

bool ThreadPoolExecutor::isCurrent() const {
  return CurrentExecutor::get() == this;
}

void ThreadPoolExecutor::serve() {
  CurrentExecutor::Scope scope(this);
  while (auto work = queue_.next()) {
    // An exception leaving a thread's function would end the process, so it stops here.
    try {
      (*work)();
    } catch (...) {
      reportEscapedWorkError(name_, std::current_exception());
    }
  }
}

}  // namespace quorvane
