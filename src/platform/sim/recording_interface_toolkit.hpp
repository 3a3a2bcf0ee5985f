#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/interface_toolkit.hpp"

namespace quorvane {

/// Keeps the alerts shown and the links opened; answers each alert with a set button.
class RecordingInterfaceToolkit final : public InterfaceToolkit {
 public:
  std::size_t runModal(const Alert& alert) override;
  void openUrl(const std::string& url) override;

  void answerWith(std::size_t buttonIndex);
  [[nodiscard]] std::vector<Alert> alerts() const;
  [[nodiscard]] std::vector<std::string> openedUrls() const;

 private:
  mutable std::mutex mutex_;
  std::size_t answer_ = 0;
  std::vector<Alert> alerts_;
  std::vector<std::string> urls_;
};

}  // namespace quorvane
