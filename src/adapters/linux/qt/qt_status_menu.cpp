/*
 * Builds two Qt menus side by side from one series of add calls, whose order is the order of
 * entries in both. The popup takes the real widgets of a custom row, while the tray's menu gets
 * plain actions registered as mirrors with the row's views. A click on a mirrored choice goes back
 * to its button, so the button stays the one place where a choice is made. Ordinary items become a
 * pair of actions behind one handle, which changes both together.
 */
#include "adapters/linux/qt/qt_status_menu.hpp"

#include <QActionGroup>
#include <QKeySequence>
#include <QWidgetAction>
#include <utility>

#include "adapters/linux/qt/qt_status_views.hpp"

namespace quorvane {
namespace {

QAction* addHeaderAction(QMenu& menu, const QString& title) {
  QAction* header = menu.addAction(title);
  header->setEnabled(false);
  return header;
}

}  // namespace

// The menus own the actions. The handle holds them through QPointer, which turns null when an
// action is deleted, so it may outlive the menu.
QtStatusMenuItem::QtStatusMenuItem(QAction* popupAction, QAction* trayAction)
    : popupAction_(popupAction), trayAction_(trayAction) {}

bool QtStatusMenuItem::isChecked() const {
  return popupAction_ && popupAction_->isChecked();
}

void QtStatusMenuItem::setChecked(bool checked) {
  for (const auto& action : {popupAction_, trayAction_}) {
    if (action) {
      // Without this no check mark would show; an item whose state is never set stays a plain
      // entry.
      action->setCheckable(true);
      action->setChecked(checked);
    }
  }
}

bool QtStatusMenuItem::isVisible() const {
  return popupAction_ && popupAction_->isVisible();
}

void QtStatusMenuItem::setVisible(bool visible) {
  for (const auto& action : {popupAction_, trayAction_}) {
    if (action) {
      action->setVisible(visible);
    }
  }
}

void QtStatusMenuItem::performAction() {
  // Both actions run the same callback, so triggering the tray's one as well would run it twice.
  if (popupAction_) {
    popupAction_->trigger();
  }
}

QtStatusMenu::QtStatusMenu()
    : popupMenu_(std::make_unique<QMenu>()), trayMenu_(std::make_unique<QMenu>()) {
  // QMenu does not show its actions' tool tips unless told to.
  popupMenu_->setToolTipsVisible(true);
}

QtStatusMenu::~QtStatusMenu() = default;

void QtStatusMenu::addHeader(const std::string& title) {
  const QString text = QString::fromStdString(title);
  addHeaderAction(*popupMenu_, text);
  addHeaderAction(*trayMenu_, text);
}

void QtStatusMenu::addViewItem(const std::shared_ptr<StatusView>& view) {
  // StatusView is a virtual base, from which static_cast cannot go down. A null view or one of
  // another kind is added to neither menu.
  auto* row = dynamic_cast<QtStatusView*>(view.get());
  if (row == nullptr) {
    return;
  }
  auto* rowAction = new QWidgetAction(popupMenu_.get());
  rowAction->setDefaultWidget(row->releaseWidget());
  popupMenu_->addAction(rowAction);
  // Keeps the view, and the buttons it holds, alive with the menu; the tray's choices refer to
  // them only weakly.
  rows_.push_back(view);

  // A line of text reads in the tray's menu as a disabled entry that follows it.
  if (auto* line = dynamic_cast<QtStatusTextField*>(view.get())) {
    QAction* mirror = trayMenu_->addAction(QString());
    mirror->setEnabled(false);
    line->addMirror(mirror);
    return;
  }

  auto* group = new QActionGroup(trayMenu_.get());
  // At most one choice is checked, and none may be, which a strictly exclusive group would not let
  // the user return to.
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const auto& subview : row->subviews()) {
    auto* button = dynamic_cast<QtStatusButton*>(subview.get());
    if (button == nullptr) {
      continue;
    }
    QAction* choice = trayMenu_->addAction(QString::fromStdString(button->title()));
    choice->setCheckable(true);
    choice->setChecked(button->isOn());
    group->addAction(choice);
    button->addMirror(choice);
    // The choice acts as a click on its button would; the button's state then marks it.
    QObject::connect(choice, &QAction::triggered, choice,
                     [weakButton = std::weak_ptr<StatusView>(subview)] {
                       // Once the button is gone, the choice does nothing.
                       if (auto strong = weakButton.lock()) {
                         dynamic_cast<QtStatusButton&>(*strong).performClick();
                       }
                     });
  }
}

void QtStatusMenu::addSeparator() {
  popupMenu_->addSeparator();
  trayMenu_->addSeparator();
}

std::shared_ptr<StatusMenuItem> QtStatusMenu::addItem(const std::string& title,
                                                      std::function<void()> action,
                                                      const std::string& keyEquivalent) {
  const QString text = QString::fromStdString(title);
  // Both actions share one callable, so any state it carries is common to the popup and the tray.
  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  const auto addTo = [&](QMenu& menu) {
    QAction* item = menu.addAction(text);
    // A key of "q" becomes Ctrl+Q; an empty one leaves the item without a shortcut.
    if (!keyEquivalent.empty()) {
      item->setShortcut(
          QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent).toUpper()));
    }
    QObject::connect(item, &QAction::triggered, item, [shared] { (*shared)(); });
    return item;
  };
  QAction* popupAction = addTo(*popupMenu_);
  QAction* trayAction = addTo(*trayMenu_);
  return std::make_shared<QtStatusMenuItem>(popupAction, trayAction);
}

}  // namespace quorvane
