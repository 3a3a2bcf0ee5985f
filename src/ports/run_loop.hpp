#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/interface_toolkit.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// The loop that serves a run's main executor on the main thread, with the scheduler the
/// run's services are built on: real threads and the wall clock for the desktop, virtual
/// time paced by the wall clock for the simulated desktop.
class RunLoop {
 public:
  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  virtual ~RunLoop() = default;

  [[nodiscard]] virtual std::shared_ptr<Scheduler> scheduler() const = 0;
  /// The desktop's interface where this loop shows one; empty for a terminal run.
  [[nodiscard]] virtual std::shared_ptr<InterfaceToolkit> interfaceToolkit() { return nullptr; }
  /// What the run's first line says of the interface, in words ("tray icon").
  [[nodiscard]] virtual std::string interfaceDescription() const { return "no interface"; }

  /// Serves the main executor until `quit()` is called, or `done()` (when given) answers
  /// true. A `quit()` that came before `run()` ends the next `run()` at once.
  virtual void run(const std::function<bool()>& done = {}) = 0;
  /// Ends the running (or next) `run()`; safe from any thread.
  virtual void quit() = 0;
  /// Ends the scheduler's queues for good: work still queued is dropped (its tasks
  /// destroyed) and later posts are ignored.
  virtual void shutDown() = 0;
};

}  // namespace quorvane
