#pragma once

#include "runtime/executor.hpp"
#include "runtime/work_queue.hpp"

namespace quorvane {

/// The main executor of a program without a GUI toolkit: `run()` serves posted work on the
/// calling thread until `quit()`. A GUI build plugs its own event loop in instead.
class MainRunLoop final : public Executor {
 public:
  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  [[nodiscard]] bool isCurrent() const override;

  /// Runs work until `quit()` is called (from any thread, or from a work item).
  void run();
  /// Ends `run()`; work still queued is dropped and later posts are ignored.
  void quit();

 private:
  WorkQueue queue_;
};

}  // namespace quorvane
