#pragma once

#include "runtime/executor.hpp"
#include "runtime/work_queue.hpp"

namespace quorvane {

/// The main executor of a program without a GUI toolkit: `run()` serves posted work on the
/// calling thread until `quit()`. A GUI build plugs its own event loop in instead.
/// Errors escaping a work item are reported on stderr and the loop goes on.
class MainRunLoop final : public Executor {
 public:
  ~MainRunLoop() override;

  void post(Work work) override;
  void postAfter(Duration delay, Work work) override;
  [[nodiscard]] bool isCurrent() const override;

  /// Runs work until `quit()` is called (from any thread, or from a work item), or the
  /// loop is shut down.
  void run();
  /// Ends the running `run()` (or the next one) after its current item; queued work stays
  /// for a later `run()`.
  void quit();
  /// Ends `run()` for good: queued work is dropped (its tasks destroyed) and later posts
  /// are ignored.
  void shutDown();

 private:
  WorkQueue queue_;
};

}  // namespace quorvane
