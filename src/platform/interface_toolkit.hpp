#pragma once

#include <string>
#include <vector>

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

/// What the application needs of the desktop's interface toolkit beyond its own windows.
class InterfaceToolkit {
 public:
  InterfaceToolkit() = default;
  InterfaceToolkit(const InterfaceToolkit&) = delete;
  InterfaceToolkit& operator=(const InterfaceToolkit&) = delete;
  virtual ~InterfaceToolkit() = default;

  /// Shows the alert modally on the main thread; the index of the button pressed.
  virtual std::size_t runModal(const Alert& alert) = 0;
  virtual void openUrl(const std::string& url) = 0;
};

}  // namespace quorvane
