/*
 * Stands in for a real interface by recording alerts and links instead of showing them. runModal
 * returns the preset answer at once, and the readers return copies taken under the mutex that
 * guards the recorded lists.
 */
#include "platform/sim/recording_interface_toolkit.hpp"

namespace quorvane {

std::size_t RecordingInterfaceToolkit::runModal(const Alert& alert) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(alert);
  return answer_;
}

void RecordingInterfaceToolkit::openUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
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

}  // namespace quorvane
