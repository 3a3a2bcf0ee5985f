/*
 * Carries out the application's interface requests with Qt: it asks the user through modal
 * dialogs, passes on links and the request to quit, and builds the status item and the windows.
 * Functions supplied in the options replace the Qt calls for links and quitting. An alert's
 * buttons are numbered while its box is built, and runModal reads that number back from the
 * pressed one. The toolkit keeps no reference to what it makes, so the caller must hold it.
 */
#include "adapters/linux/qt/qt_interface_toolkit.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QUrl>
#include <utility>

#include "adapters/linux/qt/qt_doctor_report_window.hpp"
#include "adapters/linux/qt/qt_settings_window.hpp"
#include "adapters/linux/qt/qt_status_item.hpp"
#include "adapters/linux/qt/qt_switch_history_window.hpp"

namespace quorvane {
namespace {

QMessageBox::Icon iconFor(Alert::Style style) {
  switch (style) {
    case Alert::Style::informational:
      return QMessageBox::Information;
    case Alert::Style::warning:
      return QMessageBox::Warning;
    case Alert::Style::critical:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

/// The property that holds a button's position in its alert.
constexpr const char* kButtonIndex = "alertButtonIndex";

std::unique_ptr<QMessageBox> makeMessageBox(const Alert& alert) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(QStringLiteral("Quorvane"));
  box->setIcon(iconFor(alert.style));
  // Alert texts carry versions and names from outside: shown as plain text, never markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(alert.messageText));
  // The conversion escapes the text into HTML, so a "<b>" in it appears as written even if the
  // label detects rich text.
  box->setInformativeText(Qt::convertFromPlainText(QString::fromStdString(alert.informativeText)));
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    // With two buttons the second is the only one with the reject role, so Qt uses it for Esc and
    // runModal answers 1.
    const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    QPushButton* button = box->addButton(QString::fromStdString(alert.buttons[i]), role);
    // The index travels with the button because Qt may lay buttons out by role, in another order.
    // It must be stored as std::size_t, the type runModal reads.
    button->setProperty(kButtonIndex, QVariant::fromValue(i));
    if (i == 0) {
      box->setDefaultButton(button);
    }
  }
  return box;
}

}  // namespace

QtInterfaceToolkit::QtInterfaceToolkit(Options options) : options_(std::move(options)) {}

std::size_t QtInterfaceToolkit::runModal(const Alert& alert) {
  const auto box = makeMessageBox(alert);
  box->exec();
  // For custom buttons exec() returns an opaque value, so the answer comes from the button itself.
  const QAbstractButton* pressed = box->clickedButton();
  // Closed without a button: an answer past the last button.
  return pressed != nullptr ? pressed->property(kButtonIndex).value<std::size_t>()
                            : alert.buttons.size();
}

void QtInterfaceToolkit::openUrl(const std::string& url) {
  if (options_.openUrl) {
    options_.openUrl(url);
    return;
  }
  // Strict parsing rejects a malformed link where the default mode would try to repair it.
  const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
  if (link.isValid()) {
    QDesktopServices::openUrl(link);
  }
}

void QtInterfaceToolkit::terminate() {
  if (options_.terminate) {
    options_.terminate();
    return;
  }
  // This only asks the event loop to end; the caller goes on running after it.
  QCoreApplication::quit();
}

std::shared_ptr<StatusItem> QtInterfaceToolkit::makeStatusItem() {
  // Decided before the tray is looked for, so this mode gives an item on any desktop. In tray mode
  // the result can be null, which the caller must check.
  if (options_.statusArea == StatusArea::popupOnly) {
    return std::make_shared<QtStatusItem>(/*withTrayIcon=*/false);
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return nullptr;
  }
  return std::make_shared<QtStatusItem>(/*withTrayIcon=*/true);
}

std::vector<std::string> QtInterfaceToolkit::chooseFilesToPlay() {
  // Blocks until the dialog closes; cancelling gives an empty list. The "All files" filter means a
  // chosen path may have any extension.
  const QStringList files = QFileDialog::getOpenFileNames(
      nullptr, QStringLiteral("Play Files"), QDir::homePath(),
      QStringLiteral("Audio files and playlists (*.flac *.wav *.wave *.aif *.aiff *.mp3 *.ogg "
                     "*.oga *.opus *.m4a *.alac *.wv *.ape *.aac *.mka *.dsf *.dff *.m3u "
                     "*.m3u8);;All files (*)"));
  std::vector<std::string> chosen;
  chosen.reserve(static_cast<std::size_t>(files.size()));
  for (const QString& file : files) {
    chosen.push_back(file.toStdString());
  }
  return chosen;
}

std::shared_ptr<SettingsWindow> QtInterfaceToolkit::makeSettingsWindow(
    const std::shared_ptr<SettingsModel>& settings) {
  // The constructor's std::runtime_error, thrown when the view cannot be loaded, passes through to
  // the caller.
  return std::make_shared<QtSettingsWindow>(settings);
}

std::shared_ptr<FloatingWindow> QtInterfaceToolkit::makeSwitchHistoryWindow(
    const std::shared_ptr<SwitchHistoryModel>& history) {
  return std::make_shared<QtSwitchHistoryWindow>(history);
}

std::shared_ptr<FloatingWindow> QtInterfaceToolkit::makeDoctorReportWindow(
    const std::vector<std::string>& lines) {
  return std::make_shared<QtDoctorReportWindow>(lines);
}

}  // namespace quorvane
