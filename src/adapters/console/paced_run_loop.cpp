/*
 * Virtual time starts at the present system time; pacer_ refers to the scheduler, so scheduler_ is
 * constructed first.
 */
#include "adapters/console/paced_run_loop.hpp"

#include <chrono>

namespace quorvane {

PacedRunLoop::PacedRunLoop(double speed)
    : scheduler_(std::make_shared<ManualScheduler>(
          std::chrono::time_point_cast<std::chrono::system_clock::duration>(
              std::chrono::system_clock::now()))),
      pacer_(*scheduler_, speed) {}

}  // namespace quorvane
