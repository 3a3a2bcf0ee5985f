#pragma once

#include <chrono>
#include <functional>

namespace quorvane {

using Duration = std::chrono::nanoseconds;
using Work = std::function<void()>;

/// A place where work runs: the main thread, a global queue or the task pool.
class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  virtual void post(Work work) = 0;
  virtual void postAfter(Duration delay, Work work) = 0;

  /// True while the calling code runs as a work item of this executor.
  [[nodiscard]] virtual bool isCurrent() const = 0;
};

/// Converts seconds given as a floating-point number (3.0, 0.5) to a Duration.
constexpr Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}  // namespace quorvane
