#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/real_time_pacer.hpp"
#include "platform/linux/qt/qt_interface_toolkit.hpp"

class QApplication;

namespace quorvane {

/// The desktop interface of a run: the Qt application with its toolkit, and the event loop
/// that paces the simulated desktop while the interface is up. Made on the main thread,
/// after the termination signals are taken (Qt starts threads of its own).
class DesktopSession {
 public:
  /// A display server to show windows on: an X display or a Wayland compositor.
  static bool displayAvailable();

  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  [[nodiscard]] const std::shared_ptr<QtInterfaceToolkit>& toolkit() const { return toolkit_; }
  /// What the run's first line says of the interface.
  [[nodiscard]] std::string description() const;

  /// Runs the event loop and, within it, the simulated desktop on `scheduler`: the loop
  /// sleeps until the next item falls due (or work is posted) and then steps `pacer`.
  /// Ends when the application is asked to quit, the pacer is stopped, or `done()` answers
  /// true.
  void run(RealTimePacer& pacer, ManualScheduler& scheduler, const std::function<bool()>& done);
  /// Ends `run` from any thread (a termination signal's watcher).
  static void requestQuit();

 private:
  std::unique_ptr<QApplication> application_;
  std::shared_ptr<QtInterfaceToolkit> toolkit_;
};

}  // namespace quorvane
