/*
 * Builds the Qt side of the interface: message boxes, links, quitting, the status item and the
 * settings window. An alert becomes a QMessageBox in makeMessageBox, and runModal shows that box
 * and turns the pressed button back into an index into the alert's titles. Opening a link and
 * quitting go to the hooks in the options when those are set, and to Qt's own services otherwise.
 */
#include "platform/linux/qt/qt_interface_toolkit.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/qt/qt_settings_window.hpp"
#include "platform/linux/qt/qt_status_item.hpp"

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

}  // namespace

QtInterfaceToolkit::QtInterfaceToolkit(Options options) : options_(std::move(options)) {}

// The box is built without being shown, so its contents are settled before runModal starts the
// modal loop.
std::unique_ptr<QMessageBox> QtInterfaceToolkit::makeMessageBox(const Alert& alert) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(QStringLiteral("Quorvane"));
  box->setIcon(iconFor(alert.style));
  // Alert texts carry versions and names from outside: shown as plain text, never markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(alert.messageText));
  // The conversion escapes characters such as < and keeps line breaks, so the text reads literally
  // even where Qt would detect markup.
  box->setInformativeText(Qt::convertFromPlainText(QString::fromStdString(alert.informativeText)));
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    // The first title accepts and is the default button; the later ones reject.
    const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    QPushButton* button = box->addButton(QString::fromStdString(alert.buttons[i]), role);
    if (i == 0) {
      box->setDefaultButton(button);
    }
  }
  return box;
}

std::size_t QtInterfaceToolkit::runModal(const Alert& alert) {
  const auto box = makeMessageBox(alert);
  box->exec();
  const auto buttons = box->buttons();
  // Buttons are listed in the order they were added.
  std::vector<QAbstractButton*> ordered;
  // Matches titles to buttons by text, taking a button once at most, so two equal titles still get
  // two separate positions.
  for (const auto& title : alert.buttons) {
    for (QAbstractButton* button : buttons) {
      if (button->text() == QString::fromStdString(title) &&
          std::find(ordered.begin(), ordered.end(), button) == ordered.end()) {
        ordered.push_back(button);
        break;
      }
    }
  }
  // With two buttons, a press gives 0 or 1, and a clicked button that is not in the list gives 2.
  const auto pressed = std::find(ordered.begin(), ordered.end(), box->clickedButton());
  // Closed without a button: an answer past the last button.
  return static_cast<std::size_t>(pressed - ordered.begin());
}

void QtInterfaceToolkit::openUrl(const std::string& url) {
  if (options_.openUrl) {
    options_.openUrl(url);
    return;
  }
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
  QCoreApplication::quit();
}

std::shared_ptr<StatusItem> QtInterfaceToolkit::makeStatusItem() {
  if (options_.statusArea == StatusArea::popupOnly) {
    return std::make_shared<QtStatusItem>(/*withTrayIcon=*/false);
  }
  // Without a system tray the caller gets null here, while the popup-only choice above never asks
  // for a tray.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return nullptr;
  }
  return std::make_shared<QtStatusItem>(/*withTrayIcon=*/true);
}

std::shared_ptr<SettingsWindow> QtInterfaceToolkit::makeSettingsWindow(
    const std::shared_ptr<AppSettings>& settings) {
  return std::make_shared<QtSettingsWindow>(settings);
}

}  // namespace quorvane
