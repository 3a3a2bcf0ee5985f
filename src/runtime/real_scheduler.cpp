/*
 * Runs work on real threads: two queues set up with 2 each and a larger pool, beside a main
 * executor it only shares.
 */
#include "runtime/real_scheduler.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace quorvane {
namespace {
std::size_t poolThreadCount() {
  // hardware_concurrency() may return 0 when unknown; the result is then 2, and 8 for 8.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

RealScheduler::RealScheduler(std::shared_ptr<Executor> mainExecutor)
    : main_(std::move(mainExecutor)),
      utility_("utility queue", 2),
      userInitiated_("user-initiated queue", 2),
      pool_("task pool", poolThreadCount()) {}

void RealScheduler::shutDown() {
  pool_.shutDown();
  userInitiated_.shutDown();
  utility_.shutDown();
}

std::chrono::system_clock::time_point RealScheduler::now() const {
  return std::chrono::system_clock::now();
}

}  // namespace quorvane
