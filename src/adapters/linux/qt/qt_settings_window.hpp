#pragma once

#include <memory>

#include "ports/settings_model.hpp"
#include "ports/status_item.hpp"

class QQuickItem;
class QQuickView;
class QQuickWindow;

namespace quorvane {

class SettingsBridge;

/// The settings window: a QML view over the settings in a floating tool window that
/// stays on top, with a title bar and a close button only. Built and shown on creation;
/// closing it hides it, and bringToFront shows it again as it was. GUI thread only.
class QtSettingsWindow final : public SettingsWindow {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 550;

  /// Loads the view, centres the window on its screen, shows it and activates it.
  /// Throws std::runtime_error when the view cannot be loaded.
  explicit QtSettingsWindow(std::shared_ptr<SettingsModel> settings);
  ~QtSettingsWindow() override;

  [[nodiscard]] bool isVisible() const override;
  /// Shows the window, raises it and asks the window manager to activate it.
  void bringToFront() override;

  [[nodiscard]] QQuickWindow* window() const;
  /// The view's root item, under which every control is found by its objectName.
  [[nodiscard]] QQuickItem* rootItem() const;
  [[nodiscard]] SettingsBridge* bridge() const { return bridge_.get(); }

 private:
  std::shared_ptr<SettingsModel> settings_;
  // Declared before the view so that it outlives the bindings that read it.
  std::unique_ptr<SettingsBridge> bridge_;
  std::unique_ptr<QQuickView> view_;
};

}  // namespace quorvane
