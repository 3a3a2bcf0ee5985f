/*
 * Stands in for the desktop's dialogs, links and windows by recording each request and answering
 * at once from values set beforehand. Tests set the answers first, let the code under test call
 * the toolkit, then read the records back. One mutex guards the answers and records, and getters
 * return copies, so a list already fetched does not grow. The status items and windows in those
 * lists are shared, however, so later changes to them show through.
 */
#include "adapters/sim/recording_interface_toolkit.hpp"

namespace quorvane {

// Returns without waiting. The same button index answers each alert until answerWith changes it;
// it starts at 0 and is not checked against the alert's buttons.
std::size_t RecordingInterfaceToolkit::runModal(const Alert& alert) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(alert);
  return answer_;
}

void RecordingInterfaceToolkit::openUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
}

// Only counts the request; the process keeps running, so a test can go on to check it.
void RecordingInterfaceToolkit::terminate() {
  std::lock_guard lock(mutex_);
  ++terminationRequests_;
}

int RecordingInterfaceToolkit::terminationRequests() const {
  std::lock_guard lock(mutex_);
  return terminationRequests_;
}

std::shared_ptr<StatusItem> RecordingInterfaceToolkit::makeStatusItem() {
  std::lock_guard lock(mutex_);
  // A refused item is not recorded, so statusItems() lists only those handed out.
  if (!statusAreaAvailable_) {
    return nullptr;
  }
  // emplace_back returns the stored element, so the caller and the list share one item.
  return statusItems_.emplace_back(std::make_shared<RecordingStatusItem>());
}

// The model is ignored: the window records only its visibility and how often it was brought to
// front.
std::shared_ptr<SettingsWindow> RecordingInterfaceToolkit::makeSettingsWindow(
    const std::shared_ptr<SettingsModel>& /*settings*/) {
  std::lock_guard lock(mutex_);
  return settingsWindows_.emplace_back(std::make_shared<RecordingWindow>());
}

std::shared_ptr<FloatingWindow> RecordingInterfaceToolkit::makeSwitchHistoryWindow(
    const std::shared_ptr<SwitchHistoryModel>& /*history*/) {
  std::lock_guard lock(mutex_);
  return switchHistoryWindows_.emplace_back(std::make_shared<RecordingWindow>());
}

std::shared_ptr<FloatingWindow> RecordingInterfaceToolkit::makeDoctorReportWindow(
    const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  doctorReports_.push_back(lines);
  // Only the lines are kept; the window belongs to the caller alone and cannot be fetched later.
  return std::make_shared<RecordingWindow>();
}

std::vector<std::vector<std::string>> RecordingInterfaceToolkit::doctorReports() const {
  std::lock_guard lock(mutex_);
  return doctorReports_;
}

void RecordingInterfaceToolkit::setStatusAreaAvailable(bool available) {
  std::lock_guard lock(mutex_);
  statusAreaAvailable_ = available;
}

std::vector<std::shared_ptr<RecordingStatusItem>> RecordingInterfaceToolkit::statusItems() const {
  std::lock_guard lock(mutex_);
  return statusItems_;
}

std::vector<std::shared_ptr<RecordingWindow>> RecordingInterfaceToolkit::settingsWindows() const {
  std::lock_guard lock(mutex_);
  return settingsWindows_;
}

std::vector<std::shared_ptr<RecordingWindow>> RecordingInterfaceToolkit::switchHistoryWindows()
    const {
  std::lock_guard lock(mutex_);
  return switchHistoryWindows_;
}

void RecordingInterfaceToolkit::answerWith(std::size_t buttonIndex) {
  std::lock_guard lock(mutex_);
  answer_ = buttonIndex;
}

std::vector<Alert> RecordingInterfaceToolkit::alerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

std::vector<std::string> RecordingInterfaceToolkit::openedUrls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

// Counts the dialog even when the answer is empty. The chosen files are not used up, so the next
// dialog gives them again.
std::vector<std::string> RecordingInterfaceToolkit::chooseFilesToPlay() {
  std::lock_guard lock(mutex_);
  ++fileDialogs_;
  return chosenFiles_;
}

void RecordingInterfaceToolkit::chooseFiles(std::vector<std::string> files) {
  std::lock_guard lock(mutex_);
  chosenFiles_ = std::move(files);
}

int RecordingInterfaceToolkit::fileDialogs() const {
  std::lock_guard lock(mutex_);
  return fileDialogs_;
}

}  // namespace quorvane
