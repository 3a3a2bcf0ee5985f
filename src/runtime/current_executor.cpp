/*
 * Keeps one executor pointer per thread; a Scope saves the previous value and puts it back, so
 * nested scopes unwind.
 */
#include "runtime/current_executor.hpp"

namespace quorvane {
namespace {
thread_local const Executor* currentExecutor = nullptr;
}

const Executor* CurrentExecutor::get() {
  return currentExecutor;
}

CurrentExecutor::Scope::Scope(const Executor* executor) : previous_(currentExecutor) {
  currentExecutor = executor;
}

CurrentExecutor::Scope::~Scope() {
  currentExecutor = previous_;
}

}  // namespace quorvane
