/*
 * Launches the status bar controller with a Qt toolkit and checks what its item shows: the status
 * view, the popup menu, the tray menu and the tool tip. Settings, verdicts and other collaborators
 * are placed in the fixture before launchQt, and time moves only when a test advances the
 * scheduler. Menus are compared as lists of titles, and choices are made by triggering actions as
 * a user would. Further tests use a tray item, the toolkit and the icon renderer without the
 * controller.
 */
#include "adapters/linux/qt/qt_status_item.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QWidgetAction>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/linux/qt/tray_icon_renderer.hpp"
#include "core/ui/status_bar_fixture.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/screenshots.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// The status item built with Qt widgets (its popup only: the offscreen platform has no
/// tray), driven by the controller on virtual time.
class QtStatusItemTest : public testing::StatusBarFixture {
 protected:
  // Call it after the fixture's members are set up, since the controller and its menus are built
  // here. The fixture knows the item by its interface; the cast gives the tests its Qt widgets. A
  // failed assertion returns from this helper only.
  void launchQt() {
    launch(qtToolkit);
    qtItem = std::dynamic_pointer_cast<QtStatusItem>(statusBar->statusItem());
    ASSERT_NE(qtItem, nullptr);
  }
  /// The texts of a menu's actions, "-" for a separator and "[view]" for a widget row.
  static std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> result;
    for (const QAction* action : menu.actions()) {
      if (action->isSeparator()) {
        result.emplace_back("-");
      } else if (qobject_cast<const QWidgetAction*>(action) != nullptr) {
        result.emplace_back("[view]");
      } else {
        // A checked action gets " *" after its title, so one comparison covers the entries, their
        // order and their state.
        result.push_back(action->text().toStdString() + (action->isChecked() ? " *" : ""));
      }
    }
    return result;
  }
  // The title must match exactly, without the " *" that titles() adds. It gives null when no entry
  // matches, and the tests use the result without a check.
  QAction* trayAction(const std::string& title) const {
    for (QAction* action : qtItem->trayMenu()->actions()) {
      if (action->text().toStdString() == title) {
        return action;
      }
    }
    return nullptr;
  }
  QLabel* titleLabel() const { return qtItem->statusView()->findChild<QLabel*>(); }

  std::shared_ptr<QtInterfaceToolkit> qtToolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly, {}, {}});
  std::shared_ptr<QtStatusItem> qtItem;
};

TEST_F(QtStatusItemTest, ShowsTheFormatAndTheSongInTheStatusView) {
  settings->showSongInfo.set(true);
  launchQt();
  musicPlays("Song", "Artist");
  ASSERT_NE(titleLabel(), nullptr);
  const std::string shown = titleLabel()->text().toStdString();
  // rfind with position 0 looks for the text at the very start, so whatever the marquee shows
  // after the song does not matter.
  EXPECT_EQ(shown.rfind("44kHz/16bit \u00B7 Song - Artist", 0), 0u) << shown;
  EXPECT_EQ(qtItem->toolTip(), "44kHz/16bit \u00B7 Song - Artist");
  EXPECT_EQ(qtItem->statusView()->width(), static_cast<int>(qtItem->length()));
  // The marquee window, measured in the real font, stays within the display width.
  EXPECT_LE(qtItem->measureTitleText(statusBar->visibleSongText()),
            StatusBarController::kDisplayWidth);
  testing::saveScreenshot(qtItem->statusView()->grab().toImage(), "status-view");
}

TEST_F(QtStatusItemTest, SongTitlesAreShownAsTextNotMarkup) {
  settings->showSongInfo.set(true);
  // Without the format part the label begins with the song, so the markup comes first in the text.
  settings->showAudioFormat.set(false);
  launchQt();
  musicPlays("<b>Bold</b>", "<img src=x>");
  EXPECT_EQ(titleLabel()->textFormat(), Qt::PlainText);
  // The first nine characters hold the opening tag, the word and the start of the closing tag. The
  // rest of the text is left to the marquee.
  EXPECT_EQ(titleLabel()->text().left(9), QStringLiteral("<b>Bold</"));
}

TEST_F(QtStatusItemTest, ThePopupHoldsTheViewAboveTheMenuWithBothRows) {
  launchQt();
  QMenu* popup = qtItem->popupMenu();
  ASSERT_NE(popup, nullptr);
  // The first "[view]" is the status view. The other two, below their headings, are the rows of
  // buttons for depth and rate, which the tray menu has as check items instead.
  EXPECT_EQ(titles(*popup),
            (std::vector<std::string>{
                "[view]", "-", "Bit Depth (bit)", "[view]", "-", "Sample Rate (kHz)", "[view]", "-",
                "Show Song Info", "Show Audio Format *", "Show Playback Controls", "-",
                "Settings...", "Check for Updates...", "-", "Quit Quorvane"}));
  EXPECT_EQ(popup->actions().back()->shortcut().toString().toStdString(), "Ctrl+Q");

  // The click returns with the popup still open, so the test can look at it and hide it itself.
  statusBar->iconClicked();
  EXPECT_TRUE(popup->isVisible());
  testing::saveScreenshot(popup->grab().toImage(), "popup-menu");
  popup->hide();
}

// The verdict on the followed player's playback reads at the top of both menus and in the
// tool tip, and follows each new verdict.
TEST_F(QtStatusItemTest, TheVerdictLineHeadsBothMenusAndTheToolTip) {
  auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
  // A verdict with a reason reads as a warning with that reason; the default one, without reasons,
  // reads as bit-perfect.
  verdicts->verdict.set(PlaybackVerdict{{"resampled 44.1 \u2192 48 kHz"}});
  playbackVerdict = verdicts;
  // With a history present the menu gains its "Switch History…" entry, which the popup listed in
  // the test above does not have.
  switchHistory = SwitchHistory::create(nullptr, scheduler);
  launchQt();
  const std::string resampled = "\u26A0 resampled 44.1 \u2192 48 kHz";
  EXPECT_EQ(titles(*qtItem->trayMenu()).front(), resampled);
  EXPECT_EQ(qtItem->toolTip(), "44kHz/16bit\n" + resampled);
  const auto popupEntries = titles(*qtItem->popupMenu());
  ASSERT_GE(popupEntries.size(), 2u);
  // In the popup the verdict is part of the widget row at the top, so the list of titles looks the
  // same there as without a verdict. In the tray menu it is an entry of its own.
  EXPECT_EQ(popupEntries[0], "[view]");
  EXPECT_EQ(popupEntries[1], "-");
  EXPECT_NE(std::find(popupEntries.begin(), popupEntries.end(), "Switch History\u2026"),
            popupEntries.end());

  verdicts->verdict.set(PlaybackVerdict{});
  // The new verdict reaches the menus through the scheduler, so they are compared once its work is
  // done.
  scheduler.runUntilIdle();
  EXPECT_EQ(titles(*qtItem->trayMenu()).front(), "\u2713 bit-perfect");
  EXPECT_EQ(qtItem->toolTip(), "44kHz/16bit\n\u2713 bit-perfect");
  statusBar->iconClicked();
  testing::saveScreenshot(qtItem->popupMenu()->grab().toImage(), "popup-menu-verdict");
  qtItem->popupMenu()->hide();
}

// On the real platform the menu also offers the user's files to the in-app player.
TEST_F(QtStatusItemTest, BothMenusOfferFilesWhereTheInAppPlayerPlaysThem) {
  // Having a function here is what brings the "Play Files..." entry; the menus listed in the other
  // tests come without it.
  playFiles = [](const std::vector<std::string>& /*files*/) {};
  launchQt();
  for (QMenu* menu : {qtItem->popupMenu(), qtItem->trayMenu()}) {
    const auto entries = titles(*menu);
    const auto settings = std::find(entries.begin(), entries.end(), "Settings...");
    // Keeps std::prev inside the list. If "Settings..." is missing, find returns the end, and the
    // entry before that is the menu's last one, which fails the comparison below.
    ASSERT_NE(settings, entries.begin());
    EXPECT_EQ(*std::prev(settings), "Play Files...");
  }
  statusBar->iconClicked();
  testing::saveScreenshot(qtItem->popupMenu()->grab().toImage(), "popup-menu-play-files");
  qtItem->popupMenu()->hide();
}

TEST_F(QtStatusItemTest, TheTrayMenuCarriesTheChoicesAsCheckItems) {
  launchQt();
  EXPECT_EQ(titles(*qtItem->trayMenu()),
            (std::vector<std::string>{
                "Bit Depth (bit)", "16 *", "24", "-", "Sample Rate (kHz)", "44.1 *", "48", "96",
                "192", "-", "Show Song Info", "Show Audio Format *", "Show Playback Controls", "-",
                "Settings...", "Check for Updates...", "-", "Quit Quorvane"}));

  // The choice goes all the way to the simulated device. Two seconds of virtual time let the
  // switch finish; then the check mark has moved from 44.1 to 48, and the popup's buttons agree
  // with the tray menu.
  trayAction("48")->trigger();
  scheduler.advance(2s);
  EXPECT_EQ(hardware->nominalRate(dac), 48000);
  EXPECT_TRUE(trayAction("48")->isChecked());
  EXPECT_FALSE(trayAction("44.1")->isChecked());
  EXPECT_EQ(chosen(statusBar->sampleRateButtons()), "48");

  trayAction("Show Song Info")->trigger();
  EXPECT_TRUE(settings->showSongInfo.value());
  EXPECT_TRUE(trayAction("Show Song Info")->isChecked());
}

TEST_F(QtStatusItemTest, TheControlsShowWhenSwitchedOn) {
  launchQt();
  // The buttons exist from the start and are merely hidden, so they can be asked for before the
  // controls are switched on.
  EXPECT_TRUE(statusBar->playbackButton(0)->isHidden());
  statusBar->toggleShowPlaybackControls();
  EXPECT_FALSE(statusBar->playbackButton(1)->isHidden());
  // The title moves right to make room for the controls.
  EXPECT_EQ(titleLabel()->x(), 90);
  statusBar->playbackButton(2)->performClick();
  EXPECT_EQ(music->timesRun(MusicScripts::kNextTrack), 1);
}

// A format seen before shows the icon rendered then: a new one at every change would take new
// pixmaps for as long as the tray runs.
TEST(QtStatusItemTrayTest, AFormatSeenBeforeReusesItsIcon) {
  // Passing true gives the item a tray icon object, whose icon can be read even though no tray is
  // there to show it.
  QtStatusItem item(true);
  item.setToolTip("44.1kHz/16bit \u00B7 First");
  // The cache key identifies the icon's contents: equal keys mean the same icon was set again, not
  // a fresh one that looks alike. The song differs between the first and third tool tips, so only
  // the format can have selected the icon.
  const qint64 first = item.trayIcon()->icon().cacheKey();
  item.setToolTip("96kHz/24bit \u00B7 Second");
  const qint64 second = item.trayIcon()->icon().cacheKey();
  item.setToolTip("44.1kHz/16bit \u00B7 Third");
  EXPECT_NE(second, first);
  EXPECT_EQ(item.trayIcon()->icon().cacheKey(), first);
}

TEST(QtInterfaceToolkitTest, ADesktopWithoutATrayGetsNoStatusItem) {
  // The null result below depends on this. The other tests get their item on the same platform by
  // asking for popupOnly.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has none";
  QtInterfaceToolkit toolkit;
  EXPECT_EQ(toolkit.makeStatusItem(), nullptr);
}

// Figures are read from the part before the separator. "Song 44kHz" has none and so gives 44,
// while "Song · 48kHz" gives nothing; a missing depth or an empty text gives empty strings.
TEST(TrayIconRendererTest, DrawsTheRateOfTheFormatPart) {
  const struct {
    std::string text;
    std::string rate;
    std::string depth;
  } cases[] = {{"44kHz/16bit", "44", "16"},
               {"192kHz/24bit \u00B7 Song - Artist", "192", "24"},
               {"96kHz", "96", ""},
               {"Song 44kHz", "44", ""},
               {"", "", ""}};
  for (const auto& c : cases) {
    const auto figures = TrayIconRenderer::figuresOf(c.text);
    EXPECT_EQ(figures.rate, c.rate) << c.text;
    EXPECT_EQ(figures.bitDepth, c.depth) << c.text;
  }
  EXPECT_EQ(TrayIconRenderer::figuresOf("Song \u00B7 48kHz").rate, "")
      << "units in the song part do not count";
  const QImage icon = TrayIconRenderer::render("44kHz/16bit", 22, Qt::black);
  EXPECT_EQ(icon.size(), QSize(22, 22));
  // Counts the pixels that are not fully transparent. Integer division makes the limit 484 / 10 =
  // 48, so at least 49 must be drawn.
  int inked = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      inked += qAlpha(icon.pixel(x, y)) > 0 ? 1 : 0;
    }
  }
  EXPECT_GT(inked, 22 * 22 / 10) << "the figures are drawn large enough to read";
  testing::saveScreenshot(TrayIconRenderer::render("44kHz/16bit", 64, Qt::black),
                          "tray-icon-44-16");
}

}  // namespace
}  // namespace quorvane
