/*
 * Stands in for a display by printing alerts and links to one stream under one mutex, and by
 * picking an alert's answer itself without waiting for anyone.
 */
#include "adapters/console/console_interface_toolkit.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace quorvane {

ConsoleInterfaceToolkit::ConsoleInterfaceToolkit(std::ostream& out,
                                                 std::function<void()> onTerminate)
    : out_(out), onTerminate_(std::move(onTerminate)) {}

std::size_t ConsoleInterfaceToolkit::runModal(const Alert& alert) {
  std::lock_guard lock(mutex_);
  out_ << "quorvane: " << alert.messageText << "\n" << alert.informativeText << "\n";
  const auto later = std::find(alert.buttons.begin(), alert.buttons.end(), "Later");
  // Buttons "Install", "Later", "Skip" give 1; without "Later", three buttons give 2, the last. An
  // empty list gives 0, which indexes nothing, hence the range check before the text is printed.
  const std::size_t answer = later != alert.buttons.end()
                                 ? static_cast<std::size_t>(later - alert.buttons.begin())
                                 : (alert.buttons.empty() ? 0 : alert.buttons.size() - 1);
  if (answer < alert.buttons.size()) {
    out_ << "(no display: answered \"" << alert.buttons[answer] << "\")\n";
  }
  out_.flush();
  return answer;
}

void ConsoleInterfaceToolkit::openUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  out_ << "quorvane: open " << url << std::endl;
}

void ConsoleInterfaceToolkit::terminate() {
  // Calling an empty std::function would throw std::bad_function_call.
  if (onTerminate_) {
    onTerminate_();
  }
}

}  // namespace quorvane
