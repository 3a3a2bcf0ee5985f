#include "app/desktop_session.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/process_environment.hpp"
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

void DesktopSession::run(RealTimePacer& pacer, const std::function<bool()>& done) {
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
    pacer.step();
    if (pacer.stopRequested() || (done && done())) {
      QApplication::quit();
    }
  });
  ticker.start(RealTimePacer::kTick);
  QApplication::exec();
}

}  // namespace quorvane
