/*
 * Shows the settings as a QML scene in a tool window, with a bridge object that stands between the
 * model and the scene. The constructor does all the building: it configures the view, loads the
 * scene, then sizes, places and shows the window. Afterwards the same view is only hidden and
 * shown again, so the scene is loaded once per object.
 */
#include "adapters/linux/qt/qt_settings_window.hpp"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <stdexcept>
#include <utility>

#include "adapters/linux/qt/settings_bridge.hpp"

namespace quorvane {
namespace {

const QUrl kViewSource(QStringLiteral("qrc:/quorvane/settings/SettingsView.qml"));

/// A view that hides when asked to close, so that the window, its position and its
/// state are kept for the next time it is shown; a hidden window never ends the program.
class HidingQuickView final : public QQuickView {
 public:
  using QQuickView::QQuickView;

 protected:
  // Ignoring the event stops Qt from going on with the close, so hide() is all that happens to the
  // window.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
};

}  // namespace

QtSettingsWindow::QtSettingsWindow(std::shared_ptr<SettingsModel> settings)
    : settings_(std::move(settings)),
      bridge_(std::make_unique<SettingsBridge>(settings_)),
      view_(std::make_unique<HidingQuickView>()) {
  view_->setTitle(QStringLiteral("Quorvane Settings"));
  view_->setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                  Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  // Has to come before setSource, which creates the root object with these values. The view only
  // borrows the bridge pointer.
  view_->setInitialProperties(
      {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(bridge_.get())},
       {QStringLiteral("monospaceFamily"),
        QFontDatabase::systemFont(QFontDatabase::FixedFont).family()}});
  view_->setSource(kViewSource);
  if (view_->status() != QQuickView::Ready || view_->rootObject() == nullptr) {
    QStringList messages;
    for (const QQmlError& error : view_->errors()) {
      messages << error.toString();
    }
    // Thrown before the window is shown; the members built so far are destroyed with the
    // exception, so no half-made window remains.
    throw std::runtime_error("The settings view did not load: " +
                             messages.join(QStringLiteral("; ")).toStdString());
  }

  view_->resize(kWidth, kHeight);
  if (const QScreen* screen = view_->screen()) {
    QRect frame(QPoint(), QSize(kWidth, kHeight));
    // Centred in the area that panels leave free: on a free area of 1920 by 1080 the corner lands
    // at about (760, 265). Without a screen the position is left alone.
    frame.moveCenter(screen->availableGeometry().center());
    view_->setPosition(frame.topLeft());
  }
  bringToFront();
}

QtSettingsWindow::~QtSettingsWindow() = default;

bool QtSettingsWindow::isVisible() const {
  return view_->isVisible();
}

void QtSettingsWindow::bringToFront() {
  view_->show();
  view_->raise();
  view_->requestActivate();
}

QQuickWindow* QtSettingsWindow::window() const {
  return view_.get();
}

QQuickItem* QtSettingsWindow::rootItem() const {
  return view_->rootObject();
}

}  // namespace quorvane
