#include "adapters/linux/qt/qt_main_executor.hpp"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <utility>

#include "runtime/current_executor.hpp"
#include "runtime/work_error_report.hpp"

namespace quorvane {

QtMainExecutor::QtMainExecutor() : receiver_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::run(const Work& work) {
  CurrentExecutor::Scope scope(this);
  try {
    work();
  } catch (...) {
    reportEscapedWorkError("Qt main executor", std::current_exception());
  }
}

void QtMainExecutor::post(Work work) {
  QMetaObject::invokeMethod(
      receiver_.get(), [this, work = std::move(work)] { run(work); }, Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(Duration delay, Work work) {
  if (delay <= Duration::zero()) {
    post(std::move(work));
    return;
  }
  // Rounded up: a timer must not fire before its time.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
  // The timer is started from the GUI thread, whose event loop fires it.
  post([this, milliseconds, work = std::move(work)]() mutable {
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, receiver_.get(),
                       [this, work = std::move(work)] { run(work); });
  });
}

bool QtMainExecutor::isCurrent() const {
  return CurrentExecutor::get() == this;
}

}  // namespace quorvane
