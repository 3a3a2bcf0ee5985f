#include "adapters/linux/qt/desktop_run_loop.hpp"

#include <QApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "runtime/done_check.hpp"
#include "support/process_environment.hpp"

namespace quorvane {
namespace {

// QApplication keeps references to these for its whole life.
int applicationArgc = 1;
char applicationName[] = "quorvane";
char* applicationArgv[] = {applicationName, nullptr};

bool isSet(const char* name) {
  const auto value = processEnvironmentVariable(name);
  return value && !value->empty();
}

std::chrono::system_clock::time_point wallClockNow() {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now());
}

}  // namespace

bool DesktopRunLoop::displayAvailable() {
  return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

DesktopRunLoop::DesktopRunLoop()
    : application_(std::make_unique<QApplication>(applicationArgc, applicationArgv)),
      toolkit_(std::make_shared<QtInterfaceToolkit>()) {
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  QApplication::setDesktopFileName(QStringLiteral("quorvane"));
  // The settings window and alerts come and go; the application lives in the tray.
  QApplication::setQuitOnLastWindowClosed(false);
}

std::unique_ptr<DesktopRunLoop> DesktopRunLoop::threaded() {
  std::unique_ptr<DesktopRunLoop> loop(new DesktopRunLoop());
  loop->mainExecutor_ = std::make_shared<QtMainExecutor>();
  loop->realScheduler_ = std::make_shared<RealScheduler>(loop->mainExecutor_);
  loop->scheduler_ = loop->realScheduler_;
  return loop;
}

std::unique_ptr<DesktopRunLoop> DesktopRunLoop::paced(double speed) {
  std::unique_ptr<DesktopRunLoop> loop(new DesktopRunLoop());
  loop->manualScheduler_ = std::make_shared<ManualScheduler>(wallClockNow());
  loop->pacer_.emplace(*loop->manualScheduler_, speed);
  loop->scheduler_ = loop->manualScheduler_;
  return loop;
}

DesktopRunLoop::~DesktopRunLoop() {
  shutDown();
}

std::string DesktopRunLoop::interfaceDescription() const {
  return QSystemTrayIcon::isSystemTrayAvailable() ? "tray icon"
                                                  : "no tray icon (the desktop has no tray)";
}

void DesktopRunLoop::run(const std::function<bool()>& done) {
  if (pacer_) {
    runPaced(done);
    return;
  }
  std::optional<DoneCheck> check;
  if (done) {
    check.emplace(*mainExecutor_, done, [this] { quit(); });
  }
  QApplication::exec();
}

void DesktopRunLoop::quit() {
  // Queued: safe from any thread, and a quit before `run()` ends the next one.
  QMetaObject::invokeMethod(application_.get(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void DesktopRunLoop::shutDown() {
  if (realScheduler_) {
    realScheduler_->shutDown();
  }
  if (manualScheduler_) {
    manualScheduler_->shutDown();
  }
  // Work still posted to the Qt loop is dropped with the executor's receiver.
  mainExecutor_.reset();
}

void DesktopRunLoop::runPaced(const std::function<bool()>& done) {
  RealTimePacer& pacer = *pacer_;
  ManualScheduler& scheduler = *manualScheduler_;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  // The loop sleeps until the next item falls due in virtual time, and looks in at least
  // once a second while nothing is due, so that `done()` sees the virtual time go on.
  const auto wakeIn = [&wake, &pacer](Duration virtualDelay) {
    const auto wall = pacer.wallTimeFor(virtualDelay);
    if (!wake.isActive() || wake.remainingTimeAsDuration() > wall) {
      wake.start(wall);
    }
  };
  QObject::connect(&wake, &QTimer::timeout, &wake, [&] {
    pacer.step();
    if (done && done()) {
      QApplication::quit();
      return;
    }
    wakeIn(scheduler.timeUntilNextDue().value_or(Duration::max()));
  });
  // Work posted from any thread (a reply of the shared database) moves the wake-up earlier.
  auto listening = std::make_shared<std::atomic<bool>>(true);
  scheduler.setPostObserver([listening, wakeIn, receiver = application_.get()](Duration dueIn) {
    QMetaObject::invokeMethod(
        receiver,
        [listening, wakeIn, dueIn] {
          if (listening->load()) {
            wakeIn(dueIn);
          }
        },
        Qt::QueuedConnection);
  });
  wake.start(0);
  QApplication::exec();
  listening->store(false);
  scheduler.setPostObserver({});
}

}  // namespace quorvane
