#pragma once

#include <memory>
#include <optional>
#include <string>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/linux/qt/qt_main_executor.hpp"
#include "ports/run_loop.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/real_time_pacer.hpp"

class QApplication;

namespace quorvane {

/// The run loop of a desktop with a display: the Qt application's event loop serves the
/// main executor, and the status item and windows live on it. On the desktop the services
/// run on the real scheduler with the Qt loop as its main executor; on the simulated desktop
/// the loop paces virtual time instead, sleeping until the next item falls due. Made on the
/// main thread.
class DesktopRunLoop final : public RunLoop {
 public:
  /// A display server to show windows on: an X display or a Wayland compositor.
  static bool displayAvailable();

  /// The desktop's loop on real threads and the wall clock.
  static std::unique_ptr<DesktopRunLoop> threaded();
  /// The simulated desktop's loop: virtual time, `speed` times the wall clock.
  static std::unique_ptr<DesktopRunLoop> paced(double speed);
  ~DesktopRunLoop() override;

  [[nodiscard]] std::shared_ptr<Scheduler> scheduler() const override { return scheduler_; }
  [[nodiscard]] std::shared_ptr<InterfaceToolkit> interfaceToolkit() override { return toolkit_; }
  [[nodiscard]] std::string interfaceDescription() const override;
  void run(const std::function<bool()>& done) override;
  void quit() override;
  void shutDown() override;

 private:
  DesktopRunLoop();
  void runPaced(const std::function<bool()>& done);

  std::unique_ptr<QApplication> application_;
  std::shared_ptr<QtInterfaceToolkit> toolkit_;
  // Threaded: the executor of the Qt loop under a real scheduler.
  std::shared_ptr<QtMainExecutor> mainExecutor_;
  std::shared_ptr<RealScheduler> realScheduler_;
  // Paced: a manual scheduler and its pacer.
  std::shared_ptr<ManualScheduler> manualScheduler_;
  std::optional<RealTimePacer> pacer_;
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace quorvane
