/*
 * Builds a doctor's report by hand, turns it into lines of text and has the toolkit show them in a
 * window. The test then reaches through the returned interface to the Qt widgets and checks the
 * title, the read-only text view and the text in it.
 */
#include "adapters/linux/qt/qt_doctor_report_window.hpp"

#include <QPlainTextEdit>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "core/ui/doctor_report_text.hpp"
#include "fixtures/screenshots.hpp"

namespace quorvane {
namespace {

using Level = DoctorFinding::Level;

// The output's name contains tags, in a finding that is fine and in one that is a problem, so
// markup handling shows in both. The last string of a finding is the remedy, empty where there is
// nothing to do.
DoctorReport loopbackTurnedDown() {
  return {{
      {"sound server", Level::ok, "PipeWire answers", {"default output: test-loopback"}, ""},
      {"output",
       Level::ok,
       "\"<b>Loopback</b>\" (loopback) passes the music on to \"USB DAC\"",
       {"virtual sink: test-loopback"},
       ""},
      {"output",
       Level::problem,
       "\"<b>Loopback</b>\" applies its volume to the samples: 51 % (-5.8 dB)",
       {"node 66: test-loopback"},
       "wpctl set-volume 66 1.0 (and set the loudness on the amplifier or the DAC itself)"},
      {"clock", Level::ok, "The clock is free", {"clock.rate: 48000", "clock.force-rate: 0"}, ""},
  }};
}

// The tray's report: the doctor's own lines, as plain text (a name that looks like markup
// shows as written), in a window of its title; looked at as a screenshot.
TEST(QtDoctorReportWindowTest, ShowsTheDoctorsLinesAsPlainText) {
  QtInterfaceToolkit toolkit;
  const auto lines = doctorReportLines(loopbackTurnedDown());
  const auto shown = toolkit.makeDoctorReportWindow(lines);
  // The toolkit returns the window behind an interface. The cast gives access to its widgets,
  // while shown keeps ownership and must outlive this pointer.
  auto* window = dynamic_cast<QtDoctorReportWindow*>(shown.get());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->window()->windowTitle().toStdString(), "Why isn't this bit-perfect?");
  const auto* view = window->window()->findChild<QPlainTextEdit*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReadOnly());
  const std::string text = view->toPlainText().toStdString();
  // The level and the topic are put before the finding's text. The tags must be found literally,
  // which fails if the view has read them as formatting.
  EXPECT_NE(text.find("[problem] output: \"<b>Loopback</b>\" applies its volume"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("what to do: wpctl set-volume 66 1.0"), std::string::npos);
  EXPECT_NE(text.find("Something stands between the track and the device."), std::string::npos);
  testing::saveScreenshot(window->window()->grab().toImage(), "doctor-report-window");
}

}  // namespace
}  // namespace quorvane
