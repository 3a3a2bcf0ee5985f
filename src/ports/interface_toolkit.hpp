#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/settings_model.hpp"
#include "ports/status_item.hpp"
#include "ports/switch_history_model.hpp"

namespace quorvane {

/// A modal alert: decided by the position of the button pressed.
struct Alert {
  enum class Style { informational, warning, critical };

  std::string messageText;
  std::string informativeText;
  Style style = Style::warning;
  /// In order; the first is the default.
  std::vector<std::string> buttons;
};

/// What the application needs of the desktop's interface toolkit: modal alerts, links, the
/// status item with its menu, the settings panel and the end of the application.
class InterfaceToolkit {
 public:
  InterfaceToolkit() = default;
  InterfaceToolkit(const InterfaceToolkit&) = delete;
  InterfaceToolkit& operator=(const InterfaceToolkit&) = delete;
  virtual ~InterfaceToolkit() = default;

  /// Shows the alert modally on the main thread; the index of the button pressed.
  virtual std::size_t runModal(const Alert& alert) = 0;
  virtual void openUrl(const std::string& url) = 0;
  /// Asks the application to end: its run loop stops and termination follows.
  virtual void terminate() = 0;

  /// A new item of variable length in the desktop's status area; empty where there is none.
  virtual std::shared_ptr<StatusItem> makeStatusItem() { return nullptr; }
  /// The audio files, folders or playlists the user picks in a file dialog, shown modally on
  /// the main thread; none when cancelled, or where dialogs cannot open.
  virtual std::vector<std::string> chooseFilesToPlay() { return {}; }
  /// A new settings panel over `settings`, shown at once; empty where windows cannot open.
  virtual std::shared_ptr<SettingsWindow> makeSettingsWindow(
      const std::shared_ptr<SettingsModel>& /*settings*/) {
    return nullptr;
  }
  /// A new window over the switch history (its figures, a plot of the device's rate and
  /// the silence per switch, a table), shown at once; empty where windows cannot open.
  virtual std::shared_ptr<FloatingWindow> makeSwitchHistoryWindow(
      const std::shared_ptr<SwitchHistoryModel>& /*history*/) {
    return nullptr;
  }
  /// A new window showing the doctor's report (what stands between the player and the
  /// device) as its `lines` of plain text, shown at once; empty where windows cannot open.
  virtual std::shared_ptr<FloatingWindow> makeDoctorReportWindow(
      const std::vector<std::string>& /*lines*/) {
    return nullptr;
  }
};

}  // namespace quorvane
