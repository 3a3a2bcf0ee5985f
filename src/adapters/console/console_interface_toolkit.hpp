#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>

#include "ports/interface_toolkit.hpp"

namespace quorvane {

/// The toolkit of a session without a display: alerts and links are written to standard
/// error, and an alert is answered with its "Later" button (else its last one). A request
/// to terminate is handed to `onTerminate`.
class ConsoleInterfaceToolkit final : public InterfaceToolkit {
 public:
  explicit ConsoleInterfaceToolkit(std::ostream& out, std::function<void()> onTerminate = {});

  std::size_t runModal(const Alert& alert) override;
  void openUrl(const std::string& url) override;
  void terminate() override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::function<void()> onTerminate_;
};

}  // namespace quorvane
