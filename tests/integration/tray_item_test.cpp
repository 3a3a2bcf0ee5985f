// The status item on a desktop's tray protocol: scripts/with-desktop-session runs this on
// Xvfb in a D-Bus session of its own, where test_status_notifier_watcher plays the panel's
// tray and keeps a report ($QUORVANE_TRAY_REPORT) of what it reads of the registered items.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/linux/qt/qt_status_item.hpp"
#include "core/ui/status_bar_fixture.hpp"
#include "fixtures/fake_doctor.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/screenshots.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// How long the item may take to show a change to the tray.
constexpr auto kTrayDeadline = 20s;

/// The menu as a panel shows it, an entry a line: "-" for a separator, "(*) 16" and "( ) 24"
/// for radio items, "[x] ..." and "[ ] ..." for check items, then " (disabled)" and the
/// shortcut in brackets where they apply.
std::vector<std::string> menuLines(const QJsonObject& item) {
  std::vector<std::string> lines;
  const QJsonArray menu = item.value("menu").toArray();
  for (const auto& value : menu) {
    const QJsonObject entry = value.toObject();
    if (!entry.value("visible").toBool()) {
      continue;
    }
    if (entry.value("type").toString() == "separator") {
      lines.emplace_back("-");
      continue;
    }
    std::string line;
    const bool on = entry.value("toggleState").toInt() == 1;
    if (entry.value("toggleType").toString() == "radio") {
      line = on ? "(*) " : "( ) ";
    } else if (entry.value("toggleType").toString() == "checkmark") {
      line = on ? "[x] " : "[ ] ";
    }
    line += entry.value("label").toString().toStdString();
    if (!entry.value("enabled").toBool()) {
      line += " (disabled)";
    }
    if (const QString shortcut = entry.value("shortcut").toString(); !shortcut.isEmpty()) {
      line += " [" + shortcut.toStdString() + "]";
    }
    lines.push_back(line);
  }
  return lines;
}

std::string toolTipTitle(const QJsonObject& item) {
  return item.value("toolTip").toObject().value("title").toString().toStdString();
}

/// The share of the icon's pixels that carry ink.
double inkShare(const QImage& icon) {
  if (icon.isNull()) {
    return 0;
  }
  int inked = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      inked += qAlpha(icon.pixel(x, y)) > 0 ? 1 : 0;
    }
  }
  return static_cast<double>(inked) / (icon.width() * icon.height());
}

/// The menu with the device at `rate` kHz and 16 bit, song info and format shown.
std::vector<std::string> expectedMenu(const std::string& rate) {
  std::vector<std::string> lines = {"Bit Depth (bit) (disabled)", "(*) 16", "( ) 24", "-",
                                    "Sample Rate (kHz) (disabled)"};
  for (const std::string choice : {"44.1", "48", "96", "192"}) {
    lines.push_back((choice == rate ? "(*) " : "( ) ") + choice);
  }
  const std::vector<std::string> rest = {"-",
                                         "[x] Show Song Info",
                                         "[x] Show Audio Format",
                                         "[ ] Show Playback Controls",
                                         "-",
                                         "Settings...",
                                         "Check for Updates...",
                                         "-",
                                         "Quit Quorvane [Control+Q]"};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

/// The program's status bar over the Qt toolkit in tray mode, on virtual time, seen through
/// the watcher's report.
class TrayItemTest : public testing::StatusBarFixture {
 protected:
  void SetUp() override {
    reportPath_ = qEnvironmentVariable("QUORVANE_TRAY_REPORT");
    ASSERT_FALSE(reportPath_.isEmpty())
        << "no watcher report: run this through scripts/with-desktop-session";
    // Every rewrite of the report (a rename into its directory) wakes the waits.
    ASSERT_TRUE(reportChanges_.addPath(QFileInfo(reportPath_).absolutePath()));
  }

  /// The report's entry of this process's item; empty while it has none.
  [[nodiscard]] QJsonObject ownItem() const {
    QFile file(reportPath_);
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray items = report.value("items").toArray();
    for (const auto& item : items) {
      if (item.toObject().value("pid").toInteger() == QCoreApplication::applicationPid()) {
        return item.toObject();
      }
    }
    return {};
  }

  /// Runs Qt's events and the work due on virtual time until the report's item satisfies
  /// `holds`, for at most kTrayDeadline; the item as last read.
  QJsonObject waitForItem(const std::function<bool(const QJsonObject&)>& holds) {
    const QDeadlineTimer deadline(kTrayDeadline, Qt::PreciseTimer);
    // Wakes the wait for events at the deadline (a coarse timer could fire before it).
    QTimer expiry;
    expiry.setSingleShot(true);
    expiry.setTimerType(Qt::PreciseTimer);
    for (;;) {
      scheduler.runUntilIdle();
      QJsonObject item = ownItem();
      if (holds(item) || deadline.hasExpired()) {
        return item;
      }
      expiry.start(
          std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration()));
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  }

  std::shared_ptr<QtStatusItem> launchTray() {
    launch(std::make_shared<QtInterfaceToolkit>());
    return std::dynamic_pointer_cast<QtStatusItem>(statusBar->statusItem());
  }

  QString reportPath_;
  QFileSystemWatcher reportChanges_;
};

TEST_F(TrayItemTest, RegistersWithTheTrayAndShowsTheFormatTheChoicesAndTheRate) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable())
      << "Qt sees no StatusNotifierWatcher with a host on the session bus";
  settings->showSongInfo.set(true);
  auto qtItem = launchTray();
  ASSERT_NE(qtItem, nullptr) << "the toolkit made no tray item";
  ASSERT_NE(qtItem->trayIcon(), nullptr);
  musicPlays("Song", "Artist");
  ASSERT_EQ(qtItem->toolTip(), "44kHz/16bit \u00B7 Song - Artist");

  // What a panel shows of the item as registered, then after the device's format changes.
  struct Stage {
    int selectRate;  // the sample rate picked first, 0 for none
    std::string rate;
    std::string toolTip;
    std::string screenshot;
  };
  const Stage stages[] = {{0, "44.1", "44kHz/16bit \u00B7 Song - Artist", "tray-icon"},
                          {48000, "48", "48kHz/16bit \u00B7 Song - Artist", "tray-icon-48"}};
  QString previousIcon;
  for (const Stage& stage : stages) {
    SCOPED_TRACE("device at " + stage.rate + " kHz");
    if (stage.selectRate != 0) {
      statusBar->selectSampleRate(stage.selectRate);
      scheduler.advance(2s);
      ASSERT_EQ(hardware->nominalRate(dac), stage.selectRate);
      ASSERT_EQ(qtItem->toolTip(), stage.toolTip);
    }
    const QJsonObject item = waitForItem([&](const QJsonObject& read) {
      const QJsonObject icon = read.value("icon").toObject();
      return toolTipTitle(read) == stage.toolTip && menuLines(read) == expectedMenu(stage.rate) &&
             icon.contains("file") && icon.value("digest").toString() != previousIcon;
    });
    ASSERT_FALSE(item.isEmpty()) << "no item of this process registered with the watcher";
    EXPECT_EQ(item.value("id").toString().toStdString(), "Quorvane");
    EXPECT_EQ(item.value("status").toString().toStdString(), "Active");
    EXPECT_EQ(item.value("error").toString().toStdString(), "");
    EXPECT_EQ(toolTipTitle(item), stage.toolTip);
    EXPECT_EQ(menuLines(item), expectedMenu(stage.rate));

    const QJsonObject icon = item.value("icon").toObject();
    EXPECT_NE(icon.value("digest").toString(), previousIcon) << "the icon shows the rate";
    previousIcon = icon.value("digest").toString();
    const QImage image(icon.value("file").toString());
    ASSERT_FALSE(image.isNull()) << "no icon saved: "
                                 << icon.value("source").toString().toStdString();
    EXPECT_EQ(image.width(), image.height());
    EXPECT_GE(image.width(), 22);
    EXPECT_GT(inkShare(image), 0.1) << "the figures are drawn large enough to read";
    testing::saveScreenshot(image, stage.screenshot);
  }

  // The panel drops the item with the status bar.
  qtItem.reset();
  statusBar.reset();
  EXPECT_TRUE(waitForItem([](const QJsonObject& read) { return read.isEmpty(); }).isEmpty());
}

/// The shown window titled `title` once the display exposes it; null before.
QWidget* exposedWindowTitled(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == title &&
        widget->windowHandle() != nullptr && widget->windowHandle()->isExposed()) {
      return widget;
    }
  }
  return nullptr;
}

// While the verdict is not bit-perfect the panel shows "Why isn't this bit-perfect?" in the
// menu; chosen, it opens the doctor's report in a window of its own on the display, looked at
// as a screenshot of the display itself.
TEST_F(TrayItemTest, WhyNotBitPerfectOpensTheReportOnTheDisplay) {
  auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
  playbackVerdict = verdicts;
  auto fakeDoctor = std::make_shared<testing::FakeDoctor>(scheduler);
  fakeDoctor->report.findings = {
      {"sound server", DoctorFinding::Level::ok, "PipeWire 0.3.65 answers", {}, ""},
      {"clock",
       DoctorFinding::Level::problem,
       "The clock is forced to 48 kHz by hand or by another program: every track is played at "
       "that rate",
       {"clock.rate: 48000", "clock.allowed-rates: [ 48000 ]", "clock.force-rate: 48000"},
       "pw-metadata -n settings 0 clock.force-rate 0"}};
  doctor = fakeDoctor;
  auto qtItem = launchTray();
  ASSERT_NE(qtItem, nullptr);
  musicPlays("Song", "Artist");
  verdicts->verdict.set(PlaybackVerdict{{"resampled 44.1 \u2192 48 kHz"}});
  const auto offersWhy = [](const QJsonObject& read) {
    const auto lines = menuLines(read);
    return std::find(lines.begin(), lines.end(), StatusBarController::kWhyNotBitPerfect) !=
           lines.end();
  };
  ASSERT_TRUE(offersWhy(waitForItem(offersWhy))) << "the panel's menu offers no report";

  // What a panel's click does: the tray menu's action is triggered.
  QAction* why = nullptr;
  for (QAction* action : qtItem->trayMenu()->actions()) {
    if (action->text() == QString::fromUtf8(StatusBarController::kWhyNotBitPerfect)) {
      why = action;
    }
  }
  ASSERT_NE(why, nullptr);
  why->trigger();
  const QDeadlineTimer deadline(kTrayDeadline);
  QWidget* window = nullptr;
  while (window == nullptr && !deadline.hasExpired()) {
    scheduler.runUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    window = exposedWindowTitled(QString::fromUtf8(StatusBarController::kWhyNotBitPerfect));
  }
  ASSERT_NE(window, nullptr) << "no report window on the display";
  EXPECT_FALSE(fakeDoctor->askedOnMain);
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);  // drawn, not just mapped
  }
  const QImage display = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  ASSERT_FALSE(display.isNull());
  testing::saveScreenshot(display.copy(window->frameGeometry()), "tray-doctor-report-display");
}

}  // namespace
}  // namespace quorvane
