#pragma once

#include <functional>
#include <string>

#include "ports/interface_toolkit.hpp"

namespace quorvane {

/// The interface toolkit of the Linux desktop, with Qt: modal message boxes, links opened
/// by the desktop, the status item in the panels' tray, the QML settings window and the
/// switch history window. Used on the GUI thread only.
class QtInterfaceToolkit final : public InterfaceToolkit {
 public:
  enum class StatusArea {
    /// A status item only where the desktop has a tray (StatusNotifierItem hosts).
    tray,
    /// A status item without a tray icon: its popup only (tests, screenshots).
    popupOnly,
  };

  struct Options {
    StatusArea statusArea = StatusArea::tray;
    /// Opens a link; by default the desktop's handler for it.
    std::function<void(const std::string&)> openUrl;
    /// Ends the application; by default the Qt event loop quits.
    std::function<void()> terminate;
  };

  QtInterfaceToolkit() : QtInterfaceToolkit(Options{}) {}
  explicit QtInterfaceToolkit(Options options);

  std::size_t runModal(const Alert& alert) override;
  void openUrl(const std::string& url) override;
  void terminate() override;
  std::shared_ptr<StatusItem> makeStatusItem() override;
  std::shared_ptr<SettingsWindow> makeSettingsWindow(
      const std::shared_ptr<SettingsModel>& settings) override;
  std::shared_ptr<FloatingWindow> makeSwitchHistoryWindow(
      const std::shared_ptr<SwitchHistoryModel>& history) override;
  std::shared_ptr<FloatingWindow> makeDoctorReportWindow(
      const std::vector<std::string>& lines) override;
  /// Qt's file dialog, several files at once; a playlist or a folder's files count too.
  std::vector<std::string> chooseFilesToPlay() override;

 private:
  Options options_;
};

}  // namespace quorvane
