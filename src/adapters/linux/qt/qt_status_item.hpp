#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "adapters/linux/qt/qt_status_menu.hpp"
#include "adapters/linux/qt/qt_status_views.hpp"
#include "ports/status_item.hpp"

namespace quorvane {

/// The status item on a Linux desktop. The panels' tray shows a square icon, a tool tip and
/// a plain menu; so the tray icon renders the rate, its tool tip carries the whole status
/// text and its menu the choices as check items. Activating the icon (or `performClick`)
/// opens the item's own popup: the custom view above the full menu, rows of choice buttons
/// included. Without a tray (`withTrayIcon` false) only the popup exists.
class QtStatusItem final : public StatusItem {
 public:
  explicit QtStatusItem(bool withTrayIcon);
  ~QtStatusItem() override;

  std::shared_ptr<StatusView> button() override { return button_; }
  [[nodiscard]] double length() const override { return length_; }
  void setLength(double points) override;
  void setToolTip(const std::string& text) override;
  [[nodiscard]] bool hasMenu() const override { return menu_ != nullptr; }
  void setMenu(const std::shared_ptr<StatusMenu>& menu) override;
  void performClick() override;

  std::shared_ptr<StatusView> makeView(const ViewFrame& frame) override;
  std::shared_ptr<StatusButton> makeButton(StatusButtonDefinition definition) override;
  std::shared_ptr<StatusTextField> makeTextField(const ViewFrame& frame) override;
  std::shared_ptr<StatusMenu> makeMenu() override;
  [[nodiscard]] double measureTitleText(const std::string& text) const override;

  /// The custom view as it sits in the popup.
  [[nodiscard]] QWidget* statusView() const { return button_->widget(); }
  [[nodiscard]] QMenu* popupMenu() const { return menu_ ? menu_->popupMenu() : nullptr; }
  [[nodiscard]] QMenu* trayMenu() const { return menu_ ? menu_->trayMenu() : nullptr; }
  [[nodiscard]] QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
  [[nodiscard]] const std::string& toolTip() const { return toolTip_; }

 private:
  std::shared_ptr<QtStatusView> button_;
  std::shared_ptr<QtStatusMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  /// The tray icon for a status text, rendered once per figures and colour and reused: each
  /// new icon would take new pixmaps (and room in Qt's pixmap cache) for as long as the tray
  /// runs, months for some.
  const QIcon& trayIconFor(const std::string& statusText);

  std::string toolTip_;
  std::string iconText_;
  /// By the figures drawn ("96/24") and the colour.
  std::map<std::pair<std::string, QRgb>, QIcon> trayIcons_;
  double length_ = 0;
};

}  // namespace quorvane
