/*
 * Presents the status as a view at the head of a popup menu and, where wanted, as a tray icon
 * drawn from the status text. New text arrives through setToolTip, which updates the tip and
 * changes the icon when its figures change; a click on the icon goes through performClick, which
 * toggles the popup. setMenu joins the parts by moving the button's widget into the popup. The
 * item also works without a tray icon, so code that touches it tests for it first.
 */
#include "adapters/linux/qt/qt_status_item.hpp"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidgetAction>

#include "adapters/linux/qt/tray_icon_renderer.hpp"

namespace quorvane {
namespace {

/// More looks than any run shows (a dozen rates, three depths, a colour or two): past it the
/// icons are rendered afresh.
constexpr std::size_t kMostTrayIcons = 64;

/// The height of the status area the item lives in, in points.
constexpr double kItemHeight = 22;
// The width until setLength is called.
constexpr double kStartLength = 200;

QColor iconColour() {
  return QGuiApplication::palette().color(QPalette::WindowText);
}

}  // namespace

QtStatusItem::QtStatusItem(bool withTrayIcon)
    : button_(std::make_shared<QtStatusView>(std::make_unique<QWidget>(),
                                             ViewFrame{0, 0, kStartLength, kItemHeight})) {
  if (!withTrayIcon) {
    return;
  }
  trayIcon_ = std::make_unique<QSystemTrayIcon>(trayIconFor({}));
  trayIcon_->setToolTip(QStringLiteral("Quorvane"));
  // The tray icon is also the connection's context, so the handler that captures this item ends
  // with it. A right click is not handled here: the tray opens the context menu that setMenu gave
  // it.
  QObject::connect(
      trayIcon_.get(), &QSystemTrayIcon::activated, trayIcon_.get(),
      [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) {
          performClick();
        }
      });
  trayIcon_->show();
}

QtStatusItem::~QtStatusItem() {
  if (trayIcon_) {
    trayIcon_->hide();
  }
}

void QtStatusItem::setLength(double points) {
  length_ = points;
  ViewFrame frame = button_->frame();
  frame.width = points;
  button_->setFrame(frame);
}

void QtStatusItem::setToolTip(const std::string& text) {
  // The marquee redraws every 0.3 s; the tray hears only of real changes.
  if (text == toolTip_) {
    return;
  }
  toolTip_ = text;
  if (!trayIcon_) {
    return;
  }
  trayIcon_->setToolTip(QString::fromStdString(text));
  const auto figures = TrayIconRenderer::figuresOf(text);
  const std::string iconText = figures.rate + "/" + figures.bitDepth;
  // The tip follows each new text, the icon only a new pair of figures: while the text scrolls
  // with the figures 96 and 24, the pair stays 96/24 and the icon is left alone.
  if (iconText != iconText_) {
    iconText_ = iconText;
    trayIcon_->setIcon(trayIconFor(text));
  }
}

// The reference points into the cache and holds only until the cache is next cleared, so callers
// must copy the icon at once, as QSystemTrayIcon does.
const QIcon& QtStatusItem::trayIconFor(const std::string& statusText) {
  const QColor colour = iconColour();
  const auto figures = TrayIconRenderer::figuresOf(statusText);
  // The colour is part of the key, so an icon drawn for a former palette is not reused under a new
  // one.
  const auto key = std::make_pair(figures.rate + "/" + figures.bitDepth, colour.rgba());
  // Only a new look empties a full cache: with 64 held, the next new one leaves a single entry,
  // while a known one is still found.
  if (trayIcons_.size() >= kMostTrayIcons && !trayIcons_.contains(key)) {
    trayIcons_.clear();
  }
  auto [icon, added] = trayIcons_.try_emplace(key);
  if (added) {
    icon->second = TrayIconRenderer::icon(statusText, colour);
  }
  return icon->second;
}

void QtStatusItem::setMenu(const std::shared_ptr<StatusMenu>& menu) {
  // Null, or a menu of another type, leaves menu_ null and nothing is built.
  menu_ = std::dynamic_pointer_cast<QtStatusMenu>(menu);
  if (!menu_) {
    return;
  }
  // The custom view heads the popup, above the menu's own items.
  QMenu* popup = menu_->popupMenu();
  auto* viewAction = new QWidgetAction(popup);
  // The action takes ownership of the widget, so the button has to release it first; with two
  // owners it would be deleted twice.
  viewAction->setDefaultWidget(button_->releaseWidget());
  // With a null position both insertions append, so an empty menu still gets the view first and
  // the separator after it.
  QAction* first = popup->actions().isEmpty() ? nullptr : popup->actions().constFirst();
  popup->insertAction(first, viewAction);
  popup->insertSeparator(first);
  if (trayIcon_) {
    trayIcon_->setContextMenu(menu_->trayMenu());
  }
}

void QtStatusItem::performClick() {
  QMenu* popup = popupMenu();
  if (popup == nullptr) {
    return;
  }
  if (popup->isVisible()) {
    popup->hide();
    return;
  }
  QPoint anchor = QCursor::pos();
  // Not every tray reports where its icon is; the popup then opens at the pointer.
  if (trayIcon_ && trayIcon_->geometry().isValid()) {
    anchor = trayIcon_->geometry().bottomLeft();
  }
  popup->popup(anchor);
}

std::shared_ptr<StatusView> QtStatusItem::makeView(const ViewFrame& frame) {
  return std::make_shared<QtStatusView>(std::make_unique<QWidget>(), frame);
}

std::shared_ptr<StatusButton> QtStatusItem::makeButton(StatusButtonDefinition definition) {
  return std::make_shared<QtStatusButton>(std::move(definition));
}

std::shared_ptr<StatusTextField> QtStatusItem::makeTextField(const ViewFrame& frame) {
  return std::make_shared<QtStatusTextField>(frame);
}

std::shared_ptr<StatusMenu> QtStatusItem::makeMenu() {
  return std::make_shared<QtStatusMenu>();
}

double QtStatusItem::measureTitleText(const std::string& text) const {
  // The advance reaches to where a following character would start, so trailing spaces count.
  return QFontMetricsF(statusTitleFont()).horizontalAdvance(QString::fromStdString(text));
}

}  // namespace quorvane
