/*
 * Joins the report's lines into one string, kept to answer text(), and shows it in a read-only
 * view; the constructor already puts the window on screen, with no separate show call.
 */
#include "adapters/linux/qt/qt_doctor_report_window.hpp"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorvane {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 520;

}  // namespace

QtDoctorReportWindow::QtDoctorReportWindow(const std::vector<std::string>& lines)
    : window_(std::make_unique<QWidget>()) {
  for (const std::string& line : lines) {
    // The last line ends in a newline too, and no lines at all give an empty text.
    text_ += QString::fromStdString(line) + QLatin1Char('\n');
  }
  window_->setWindowTitle(QString::fromUtf8(kTitle));
  // The widget owns the layout and, once added, the view, so both are freed with window_.
  auto* layout = new QVBoxLayout(window_.get());
  // Plain text only: the names in it are the graph's words, never markup. It can be copied.
  auto* view = new QPlainTextEdit(text_);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(view);
  window_->resize(kWidth, kHeight);
  bringToFront();
}

QtDoctorReportWindow::~QtDoctorReportWindow() = default;

bool QtDoctorReportWindow::isVisible() const {
  return window_->isVisible();
}

void QtDoctorReportWindow::bringToFront() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

QString QtDoctorReportWindow::text() const {
  return text_;
}

}  // namespace quorvane
