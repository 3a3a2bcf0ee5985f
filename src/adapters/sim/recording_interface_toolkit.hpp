#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "adapters/sim/recording_status_item.hpp"
#include "ports/interface_toolkit.hpp"

namespace quorvane {

/// Keeps the alerts shown, the links opened, the status items and windows made;
/// answers each alert with a set button.
class RecordingInterfaceToolkit final : public InterfaceToolkit {
 public:
  std::size_t runModal(const Alert& alert) override;
  void openUrl(const std::string& url) override;
  void terminate() override;
  std::shared_ptr<StatusItem> makeStatusItem() override;
  std::shared_ptr<SettingsWindow> makeSettingsWindow(
      const std::shared_ptr<SettingsModel>& settings) override;
  std::shared_ptr<FloatingWindow> makeSwitchHistoryWindow(
      const std::shared_ptr<SwitchHistoryModel>& history) override;
  std::vector<std::string> chooseFilesToPlay() override;
  std::shared_ptr<FloatingWindow> makeDoctorReportWindow(
      const std::vector<std::string>& lines) override;

  /// What the next file dialogs answer (empty: cancelled).
  void chooseFiles(std::vector<std::string> files);
  [[nodiscard]] int fileDialogs() const;

  /// Without a status area no item is given.
  void setStatusAreaAvailable(bool available);
  [[nodiscard]] std::vector<std::shared_ptr<RecordingStatusItem>> statusItems() const;
  [[nodiscard]] std::vector<std::shared_ptr<RecordingWindow>> settingsWindows() const;
  [[nodiscard]] std::vector<std::shared_ptr<RecordingWindow>> switchHistoryWindows() const;
  /// The lines each of the doctor's windows opened with, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> doctorReports() const;

  void answerWith(std::size_t buttonIndex);
  [[nodiscard]] std::vector<Alert> alerts() const;
  [[nodiscard]] std::vector<std::string> openedUrls() const;
  [[nodiscard]] int terminationRequests() const;

 private:
  mutable std::mutex mutex_;
  std::size_t answer_ = 0;
  std::vector<Alert> alerts_;
  std::vector<std::string> urls_;
  int terminationRequests_ = 0;
  std::vector<std::string> chosenFiles_;
  int fileDialogs_ = 0;
  bool statusAreaAvailable_ = true;
  std::vector<std::shared_ptr<RecordingStatusItem>> statusItems_;
  std::vector<std::shared_ptr<RecordingWindow>> settingsWindows_;
  std::vector<std::shared_ptr<RecordingWindow>> switchHistoryWindows_;
  std::vector<std::vector<std::string>> doctorReports_;
};

}  // namespace quorvane
