#include "app/desktop_session.hpp"

#include <QApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/process_environment.hpp"
namespace quorvane {
namespace {

// QApplication keeps references to these for its whole life.
int applicationArgc = 1;
char applicationName[] = "quorvane";
char* applicationArgv[] = {applicationName, nullptr};

/// The longest the loop sleeps while nothing is due.
constexpr std::chrono::milliseconds kLongestSleep{1000};

bool isSet(const char* name) {
  const auto value = processEnvironmentVariable(name);
  return value && !value->empty();
}

}  // namespace

bool DesktopSession::displayAvailable() {
  return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

DesktopSession::DesktopSession()
    : application_(std::make_unique<QApplication>(applicationArgc, applicationArgv)),
      toolkit_(std::make_shared<QtInterfaceToolkit>()) {
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  QApplication::setDesktopFileName(QStringLiteral("quorvane"));
  // The settings window and alerts come and go; the application lives in the tray.
  QApplication::setQuitOnLastWindowClosed(false);
}

DesktopSession::~DesktopSession() = default;

std::string DesktopSession::description() const {
  return QSystemTrayIcon::isSystemTrayAvailable() ? "interface=tray"
                                                  : "interface=none (the desktop has no tray)";
}

void DesktopSession::run(RealTimePacer& pacer, ManualScheduler& scheduler,
                         const std::function<bool()>& done) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  // Virtual delays pass `speed` times faster than the wall clock. The loop also looks in
  // now and then while nothing is due, so that `done()` sees the virtual time go on.
  const auto wakeIn = [&wake, speed = pacer.speed()](Duration virtualDelay) {
    const double wallMilliseconds =
        std::ceil(std::chrono::duration<double, std::milli>(virtualDelay).count() / speed);
    const auto wall = std::chrono::milliseconds(static_cast<std::int64_t>(
        std::min(wallMilliseconds, static_cast<double>(kLongestSleep.count()))));
    if (!wake.isActive() || wake.remainingTimeAsDuration() > wall) {
      wake.start(wall);
    }
  };
  QObject::connect(&wake, &QTimer::timeout, &wake, [&] {
    pacer.step();
    if (pacer.stopRequested() || (done && done())) {
      QApplication::quit();
      return;
    }
    wakeIn(scheduler.timeUntilNextDue().value_or(Duration::max()));
  });
  // Work posted from any thread (a reply of the shared database) moves the wake-up earlier.
  auto listening = std::make_shared<std::atomic<bool>>(true);
  scheduler.setPostObserver([listening, wakeIn](Duration dueIn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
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

void DesktopSession::requestQuit() {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

}  // namespace quorvane
