#include "adapters/console/console_interface_toolkit.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

Alert alertWith(std::vector<std::string> buttons) {
  return Alert{"Update available", "Version 2.0 is out.", Alert::Style::informational,
               std::move(buttons)};
}

TEST(ConsoleInterfaceToolkitTest, AnAlertIsWrittenOutAndAnsweredWithLater) {
  std::ostringstream out;
  ConsoleInterfaceToolkit toolkit(out);

  // "Later" is chosen by its label: it sits at 1, while the last button is at 2.
  EXPECT_EQ(toolkit.runModal(alertWith({"Download", "Later", "Skip"})), 1U);
  EXPECT_EQ(out.str(),
            "quorvane: Update available\nVersion 2.0 is out.\n"
            "(no display: answered \"Later\")\n");
}

TEST(ConsoleInterfaceToolkitTest, WithoutLaterTheLastButtonAnswers) {
  std::ostringstream out;
  ConsoleInterfaceToolkit toolkit(out);

  // With no "Later" among two buttons, the answer is the last position, 1.
  EXPECT_EQ(toolkit.runModal(alertWith({"Download", "Quit"})), 1U);
  EXPECT_EQ(out.str(),
            "quorvane: Update available\nVersion 2.0 is out.\n"
            "(no display: answered \"Quit\")\n");
}

TEST(ConsoleInterfaceToolkitTest, AnAlertWithoutButtonsIsAnsweredWithTheFirstPosition) {
  std::ostringstream out;
  ConsoleInterfaceToolkit toolkit(out);

  // An empty list has no last position, so the answer is 0 and no "answered" line is written.
  EXPECT_EQ(toolkit.runModal(alertWith({})), 0U);
  EXPECT_EQ(out.str(), "quorvane: Update available\nVersion 2.0 is out.\n");
}

TEST(ConsoleInterfaceToolkitTest, ALinkIsWrittenOut) {
  std::ostringstream out;
  ConsoleInterfaceToolkit toolkit(out);

  toolkit.openUrl("https://updates.quorvane.app/download");

  EXPECT_EQ(out.str(), "quorvane: open https://updates.quorvane.app/download\n");
}

TEST(ConsoleInterfaceToolkitTest, TerminationIsHandedOn) {
  std::ostringstream out;
  int terminations = 0;
  // The callback counts calls, showing that terminate passes the request on exactly once and
  // prints nothing.
  ConsoleInterfaceToolkit toolkit(out, [&terminations] { ++terminations; });

  toolkit.terminate();

  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(out.str(), "");
  // Without a receiver a request to terminate changes nothing.
  ConsoleInterfaceToolkit alone(out);
  alone.terminate();
}

}  // namespace
}  // namespace quorvane
