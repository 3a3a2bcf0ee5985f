#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ports/status_item.hpp"

namespace quorvane {

/// A menu item shown twice: in the popup and in the tray's own menu.
class QtStatusMenuItem final : public StatusMenuItem {
 public:
  QtStatusMenuItem(QAction* popupAction, QAction* trayAction);

  [[nodiscard]] bool isChecked() const override;
  void setChecked(bool checked) override;
  [[nodiscard]] bool isVisible() const override;
  void setVisible(bool visible) override;
  void performAction() override;

 private:
  QPointer<QAction> popupAction_;
  QPointer<QAction> trayAction_;
};

/// The status item's menu, built twice from one description: the popup that opens under the
/// item with the rows of choice buttons, and a plain menu for the desktop's tray, which
/// keeps only text items, so each row becomes a group of exclusive check items there.
class QtStatusMenu final : public StatusMenu {
 public:
  QtStatusMenu();
  ~QtStatusMenu() override;

  void addHeader(const std::string& title) override;
  void addViewItem(const std::shared_ptr<StatusView>& view) override;
  void addSeparator() override;
  std::shared_ptr<StatusMenuItem> addItem(const std::string& title, std::function<void()> action,
                                          const std::string& keyEquivalent) override;

  [[nodiscard]] QMenu* popupMenu() const { return popupMenu_.get(); }
  [[nodiscard]] QMenu* trayMenu() const { return trayMenu_.get(); }

 private:
  std::unique_ptr<QMenu> popupMenu_;
  std::unique_ptr<QMenu> trayMenu_;
  std::vector<std::shared_ptr<StatusView>> rows_;
};

}  // namespace quorvane
