/*
 * Drives the status bar controller through recording fakes and checks what ends up on the item, in
 * its menu and on the audio device. The fixture's launch builds the controller from the fixture's
 * members, so the verdict source, switch history, doctor and file player have to be set before it.
 * After that a test clicks, toggles or changes the device and advances the scheduler, since device
 * changes and marquee steps arrive with time. Text widths follow from a fixed number of points per
 * character, which is why lengths can be compared as exact numbers.
 */
#include "core/ui/status_bar_controller.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_switch_log.hpp"
#include "core/ui/status_bar_fixture.hpp"
#include "fixtures/fake_doctor.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/task_probe.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingMenu::Entry::Kind;

// Advancing the clock by this much moves the song by one character. The tests count steps in
// multiples of it, so it has to agree with the controller's timer.
constexpr Duration kScrollStep = std::chrono::milliseconds(300);

class StatusBarControllerTest : public testing::StatusBarFixture {};

// --- Setup -----------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, WithoutAStatusAreaNothingIsBuilt) {
  // Has to come before launch, which is where the item, the title and the buttons would be built.
  toolkit->setStatusAreaAvailable(false);
  launch();
  EXPECT_EQ(statusBar->statusItem(), nullptr);
  EXPECT_EQ(statusBar->titleField(), nullptr);
  EXPECT_TRUE(statusBar->bitDepthButtons().empty());
  musicPlays("Song", "Artist");  // no binding exists to react
  EXPECT_EQ(statusBar->fullSongText(), "");
}

TEST_F(StatusBarControllerTest, LaunchesWithTheFormatAloneAndTheControlsHidden) {
  launch();
  EXPECT_EQ(text(), "44kHz/16bit");
  // With the controls hidden the title starts at 26, just past the 24-point icon. The field is 300
  // wide whatever the text; the item's length is what follows the text.
  EXPECT_EQ(titleFrame(), (ViewFrame{26, 2, 300, 18}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(statusBar->playbackButton(i)->isHidden()) << i;
  }
  // 26 + 11 characters * 8 + 10
  EXPECT_EQ(item().length(), 124);
  EXPECT_EQ(statusBar->containerView()->frame(), (ViewFrame{0, 0, 124, 22}));
  EXPECT_EQ(chosen(statusBar->bitDepthButtons()), "16");
  // The text shows whole kHz, "44kHz", while the button carries the full 44.1.
  EXPECT_EQ(chosen(statusBar->sampleRateButtons()), "44.1");
}

TEST_F(StatusBarControllerTest, BuildsTheCustomViewAndTheMenuInOrder) {
  launch();
  // A cast to a reference throws std::bad_cast when the type differs, so the test fails here and
  // does not read on through a null pointer.
  const auto& container = dynamic_cast<const RecordingView&>(*statusBar->containerView());
  ASSERT_EQ(container.subviews().size(), 5u);
  const struct {
    std::string symbol;
    std::string description;
    ViewFrame frame;
  } buttons[] = {{"cube.fill", "Quorvane", {0, 0, 24, 22}},
                 {"backward.fill", "Previous", {24, 0, 22, 22}},
                 {"playpause.fill", "Play/Pause", {46, 0, 22, 22}},
                 {"forward.fill", "Next", {68, 0, 22, 22}}};
  // Covers the first four of the five subviews. The icon is 24 wide and the others 22, so they
  // start at 24, 46 and 68 and end at 90, which is where the title moves once the controls are
  // shown.
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    const auto& button = dynamic_cast<const RecordingButton&>(*container.subviews()[i]);
    EXPECT_EQ(button.definition().symbol, buttons[i].symbol);
    EXPECT_EQ(button.definition().accessibilityDescription, buttons[i].description);
    EXPECT_EQ(button.frame(), buttons[i].frame);
  }
  EXPECT_TRUE(dynamic_cast<const RecordingButton&>(*container.subviews()[0])
                  .definition()
                  .sendsOnRightMouseUp == false);

  const auto& entries = item().menu()->entries();
  // This is the menu with no verdict source, doctor, switch history or file player set before
  // launch. Each of those brings entries of its own, as later tests show.
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::header, "Bit Depth (bit)"},
      {Kind::view, ""},
      {Kind::separator, ""},
      {Kind::header, "Sample Rate (kHz)"},
      {Kind::view, ""},
      {Kind::separator, ""},
      {Kind::item, "Show Song Info"},
      {Kind::item, "Show Audio Format"},
      {Kind::item, "Show Playback Controls"},
      {Kind::separator, ""},
      {Kind::item, "Settings..."},
      {Kind::item, "Check for Updates..."},
      {Kind::separator, ""},
      {Kind::item, "Quit Quorvane"}};
  // Stops the test on a difference in size, since the loop indexes both lists by the same number.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].kind, expected[i].first) << i;
    EXPECT_EQ(entries[i].title, expected[i].second) << i;
    EXPECT_EQ(entries[i].keyEquivalent, entries[i].title == "Quit Quorvane" ? "q" : "") << i;
  }
  // A row is as wide as its buttons with a margin of 12 on either side. Four rate buttons: the
  // last starts at 12 + 44 * 3 = 144, ends at 194, and the margin makes 206. The same sum for two
  // buttons is 12 + 44 + 50 + 12 = 118.
  EXPECT_EQ(entries[1].view->frame(), (ViewFrame{0, 0, 118, 32}));
  EXPECT_EQ(entries[4].view->frame(), (ViewFrame{0, 0, 206, 32}));
  const auto& rates = statusBar->sampleRateButtons();
  ASSERT_EQ(rates.size(), 4u);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    // Buttons 50 wide stand 44 apart, so neighbours overlap by 6 points.
    EXPECT_EQ(rates[i]->frame(), (ViewFrame{12.0 + 44.0 * static_cast<double>(i), 4, 50, 22}));
  }
  EXPECT_FALSE(item().menu()->item("Show Song Info")->isChecked());
  EXPECT_TRUE(item().menu()->item("Show Audio Format")->isChecked());
  EXPECT_FALSE(item().menu()->item("Show Playback Controls")->isChecked());
}

// --- Format part and choice rows ---------------------------------------------------------

struct DeviceFormatCase {
  double rate;
  // A depth of 0 drops that part of the text: 48000 with 0 bits reads "48kHz", and no depth button
  // is marked.
  std::uint32_t bits;
  std::string text;
  // Empty when no button offers the device's value, as with 88.2 kHz; the same goes for a depth of
  // 32 below.
  std::string chosenRate;
  std::string chosenDepth;
};

// The base class already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in Test a second time.
class StatusBarFormatTest : public StatusBarControllerTest,
                            public ::testing::WithParamInterface<DeviceFormatCase> {};

TEST_P(StatusBarFormatTest, ShowsTheDeviceFormatAndMarksItsButtons) {
  const DeviceFormatCase& c = GetParam();
  launch();
  // The depth and the rate change as two separate events from outside the program. The clock runs
  // only after both, so the text is read once the controller has caught up with the pair.
  hardware->changePhysicalFormatElsewhere(firstStream(dac), linearPcmFormat(c.rate, c.bits));
  hardware->changeNominalRateElsewhere(dac, c.rate);
  scheduler.advance(200ms);
  EXPECT_EQ(text(), c.text);
  EXPECT_EQ(chosen(statusBar->sampleRateButtons()), c.chosenRate);
  EXPECT_EQ(chosen(statusBar->bitDepthButtons()), c.chosenDepth);
  // The title style has to agree with the on state on each rate button, including the 88.2 kHz
  // case, where none is on.
  for (const auto& button : statusBar->sampleRateButtons()) {
    EXPECT_EQ(button->titleStyle(),
              button->isOn() ? ChoiceTitleStyle::selected : ChoiceTitleStyle::unselected);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StatusBarFormatTest,
                         ::testing::Values(DeviceFormatCase{44100, 16, "44kHz/16bit", "44.1", "16"},
                                           DeviceFormatCase{88200, 24, "88kHz/24bit", "", "24"},
                                           DeviceFormatCase{48000, 0, "48kHz", "48", ""},
                                           DeviceFormatCase{96000, 32, "96kHz/32bit", "96", ""}));

TEST_F(StatusBarControllerTest, TheFormatPartFollowsItsSwitch) {
  launch();
  // The menu item and the method further down act on the same switch: the first hides the part,
  // the second brings it back. Song info is off here, so hiding the format leaves no text at all.
  item().menu()->item("Show Audio Format")->performAction();
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(settings->showAudioFormat.value());
  EXPECT_FALSE(item().menu()->item("Show Audio Format")->isChecked());
  statusBar->toggleShowAudioFormat();
  EXPECT_EQ(text(), "44kHz/16bit");
}

TEST_F(StatusBarControllerTest, AChosenRateIsMarkedAtOnceAndThenFollowsTheDevice) {
  launch();
  statusBar->sampleRateButtons()[3]->performClick();  // 192: the DAC stops at 96
  // The mark shows the request before the device has answered. Two seconds later the device's own
  // rate has replaced it, so 192 gives way to 96.
  EXPECT_EQ(chosen(statusBar->sampleRateButtons()), "192");
  scheduler.advance(2s);
  EXPECT_EQ(hardware->nominalRate(dac), 96000) << "the nearest rate the device offers";
  EXPECT_EQ(chosen(statusBar->sampleRateButtons()), "96");
  EXPECT_EQ(text(), "96kHz/16bit");
}

TEST_F(StatusBarControllerTest, AChosenRateIsKeptInTheSwitchHistory) {
  // Set before launch, so that the controller built there reports its switches to this history.
  switchHistory = SwitchHistory::create(std::make_shared<InMemorySwitchLog>(), scheduler);
  launch();
  statusBar->sampleRateButtons()[3]->performClick();  // 192: the DAC stops at 96
  scheduler.advance(2s);
  // One click makes one record, even though the device settled on another rate than the one asked
  // for. The size is asserted because front() on an empty list is undefined.
  ASSERT_EQ(switchHistory->records().size(), 1u);
  const SwitchRecord& record = switchHistory->records().front();
  EXPECT_EQ(record.reason, SwitchReason::menuChoice);
  EXPECT_EQ(record.from, (DeviceFormat{44100, 16}));
  EXPECT_EQ(record.to, (DeviceFormat{96000, 16})) << "what the device took, not what was asked";
  EXPECT_TRUE(record.confirmationMs);
  EXPECT_FALSE(record.silenceMs) << "a choice in the menu pauses no music";
  EXPECT_TRUE(record.trackKey.empty());
}

TEST_F(StatusBarControllerTest, AChosenBitDepthGoesWithTheMarkedRate) {
  launch();
  // Only a depth is clicked, but the request carries a rate as well and takes the marked 44.1. So
  // the stream goes from 16 to 24 bits while the nominal rate stays at 44100.
  statusBar->bitDepthButtons()[1]->performClick();
  EXPECT_EQ(chosen(statusBar->bitDepthButtons()), "24");
  scheduler.advance(2s);
  EXPECT_EQ(hardware->physicalFormat(firstStream(dac)).mBitsPerChannel, 24u);
  EXPECT_EQ(hardware->nominalRate(dac), 44100);
  EXPECT_EQ(text(), "44kHz/24bit");
}

TEST_F(StatusBarControllerTest, ABitDepthChosenBeforeAnyRateRequestsNothing) {
  launch();
  hardware->changeNominalRateElsewhere(dac, 0);  // a device that reports no rate
  scheduler.advance(200ms);
  // The case depends on the controller having taken in the rate of 0; with 44100 still in place
  // the click would send a request.
  ASSERT_EQ(statusBar->currentSampleRate(), 0);
  statusBar->bitDepthButtons()[1]->performClick();
  scheduler.advance(2s);
  // The mark moves although nothing is requested: without a rate there is nothing to pair the
  // depth with, so the stream keeps its 16 bits.
  EXPECT_EQ(chosen(statusBar->bitDepthButtons()), "24");
  EXPECT_EQ(hardware->physicalFormat(firstStream(dac)).mBitsPerChannel, 16u);
}

// --- Song part and marquee ---------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheSongScrollsOneCharacterPerStepThroughItsCycle) {
  // Set before launch here and in the tests below, so the song part is already on when the first
  // song arrives.
  settings->showSongInfo.set(true);
  launch();
  musicPlays("Song", "Artist");
  // The 13 characters of the song and four blanks, which keep its end apart from its next
  // beginning.
  const std::string cycle = "Song - Artist    ";  // 17 characters
  ASSERT_EQ(statusBar->fullSongText(), "Song - Artist");
  const auto windowAt = [&](std::size_t offset) {
    // 28 characters of 7 points fit 200; a window never exceeds 13 + 10 = 23 characters
    std::string window;
    for (std::size_t i = 0; i < 24; ++i) {
      // The index wraps at 17, so what follows the four blanks is the start of the song again.
      window += cycle[(offset + i) % cycle.size()];
    }
    return window;
  };
  EXPECT_EQ(text(), "44kHz/16bit \u00B7 " + windowAt(0));
  // The tool tip carries the whole song without the padding blanks, whatever the window shows.
  EXPECT_EQ(item().toolTip(), "44kHz/16bit \u00B7 Song - Artist");
  // Runs two steps past a full cycle to cover the wrap: step 17 shows the window of offset 0
  // again, and step 19 ends at offset 2.
  for (std::size_t step = 1; step <= cycle.size() + 2; ++step) {
    scheduler.advance(kScrollStep);
    ASSERT_EQ(text(), "44kHz/16bit \u00B7 " + windowAt(step % cycle.size())) << step;
  }
  EXPECT_EQ(statusBar->scrollOffset(), 2);
}

TEST_F(StatusBarControllerTest, TheMarqueeWindowStopsAtTheDisplayWidth) {
  settings->showSongInfo.set(true);
  launch();
  // Forty characters of 7 points need 280, well over the 200 allowed.
  const std::string title(40, 'x');
  musicPlays(title, "");
  EXPECT_EQ(statusBar->fullSongText(), title) << "an empty artist adds nothing";
  // A 29th character would need 203 points and no longer fit.
  EXPECT_EQ(statusBar->visibleSongText(), std::string(28, 'x')) << "28 * 7 = 196 points";
  // 26 + the allowance capped at 200 + 10
  EXPECT_EQ(item().length(), 236);
}

TEST_F(StatusBarControllerTest, CountsCharactersNotBytes) {
  settings->showSongInfo.set(true);
  // With the format part off the text begins with the song, so its first characters can be
  // compared directly.
  settings->showAudioFormat.set(false);
  launch();
  musicPlays("Cafe\u0301", "S\u00F8ren");  // "e" with a combining accent
  EXPECT_EQ(statusBar->fullSongText(), "Cafe\u0301 - S\u00F8ren");
  scheduler.advance(kScrollStep * 4);
  // The accented e is one character made of two code points, three bytes in all. Counting code
  // points would leave the accent at the front after four steps. Taking four bytes with substr is
  // enough here because " - S" is plain ASCII.
  EXPECT_EQ(text().substr(0, 4), " - S") << "four steps pass C, a, f and the accented e";
}

TEST_F(StatusBarControllerTest, ASongWithoutTitleEndsTheSongPartAndTheTimer) {
  settings->showSongInfo.set(true);
  launch();
  musicPlays("Song", "Artist");
  // Makes sure the timer was running, so that the check after the title is lost shows it being
  // stopped.
  ASSERT_TRUE(statusBar->isScrolling());
  musicLosesTitle();
  EXPECT_EQ(text(), "44kHz/16bit");
  EXPECT_FALSE(statusBar->isScrolling());
  EXPECT_EQ(statusBar->fullSongText(), "");
}

TEST_F(StatusBarControllerTest, SongInfoOffHidesThePartButKeepsTheMarqueeGoing) {
  settings->showSongInfo.set(true);
  launch();
  musicPlays("Song", "Artist");
  scheduler.advance(kScrollStep * 3);
  ASSERT_EQ(statusBar->scrollOffset(), 3);

  statusBar->toggleShowSongInfo();
  EXPECT_EQ(text(), "44kHz/16bit");
  EXPECT_FALSE(item().menu()->item("Show Song Info")->isChecked());
  scheduler.advance(kScrollStep * 2);
  EXPECT_TRUE(statusBar->isScrolling());
  // Two more steps were counted while the part was hidden: 3 + 2 = 5.
  EXPECT_EQ(statusBar->scrollOffset(), 5);

  statusBar->toggleShowSongInfo();
  // Offset 5 in "Song - Artist" is the dash, so the first three characters are "- A". The length
  // is taken from the prefix itself because the middle dot is two bytes long.
  EXPECT_EQ(text().substr(0, std::string("44kHz/16bit \u00B7 ").size() + 3),
            "44kHz/16bit \u00B7 - A")
      << "resumes at the offset, not from the start";
}

TEST_F(StatusBarControllerTest, ShowsTheInAppSongWhileItPlays) {
  settings->showSongInfo.set(true);
  launch();
  // The song comes from the in-app player through the coordinator; the music application is told
  // nothing in this test.
  auto playing = testing::startTask(scheduler.main(), coordinator->play({testing::kHiRes}, 0));
  finish(playing);
  // Has to stay below the 300 ms scroll step, since the check that follows expects the marquee
  // still at its start.
  scheduler.advance(200ms);
  EXPECT_EQ(statusBar->fullSongText(), "Glass Harbour - Mira Vale");
  // 25 characters and three of the four blanks make the 28 that fit
  EXPECT_NE(text().find(" \u00B7 Glass Harbour - Mira Vale   "), std::string::npos) << text();
}

// --- Layout ------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheItemIsResizedOnlyForChangesOverFivePoints) {
  settings->showAudioFormat.set(false);
  launch();
  // The list keeps each length the item was given, in order, so a needless resize shows up as an
  // extra entry.
  ASSERT_EQ(item().lengthChanges(), (std::vector<double>{36}));  // empty text: 26 + 10
  statusBar->toggleShowPlaybackControls();                       // x 90: +64
  // The controls push the title from 26 to 90, which is 64 more points: 36 + 64 = 100.
  EXPECT_EQ(item().lengthChanges(), (std::vector<double>{36, 100}));
  EXPECT_EQ(titleFrame().x, 90);
  EXPECT_FALSE(statusBar->playbackButton(0)->isHidden());
  statusBar->toggleShowAudioFormat();  // 11 characters: +88
  // 100 + 88 = 188, reached in a single further resize.
  EXPECT_EQ(item().length(), 188);
  EXPECT_EQ(item().lengthChanges().size(), 3u);

  hardware->changePhysicalFormatElsewhere(firstStream(dac), linearPcmFormat(44100, 8));
  scheduler.advance(200ms);
  ASSERT_EQ(text(), "44kHz/8bit");  // one character less: 8 points, over 5
  EXPECT_EQ(item().length(), 180);
}

TEST_F(StatusBarControllerTest, ASmallWidthChangeKeepsTheItem) {
  launch();
  const auto changes = item().lengthChanges().size();
  // The same text again with no change of width: nothing to do.
  statusBar->toggleShowPlaybackControls();
  statusBar->toggleShowPlaybackControls();
  // Showing and hiding the controls moves the width by 64 points out and back, which is two
  // resizes.
  EXPECT_EQ(item().lengthChanges().size(), changes + 2);
  hardware->changePhysicalFormatElsewhere(firstStream(dac), linearPcmFormat(44100, 8));
  // The depth returns to 16 before the clock runs, so the text the controller then sets has its
  // old width. Advancing between the two changes would shrink and widen the item by 8 points and
  // add resizes.
  hardware->changePhysicalFormatElsewhere(firstStream(dac), linearPcmFormat(44100, 16));
  scheduler.advance(200ms);
  EXPECT_EQ(item().lengthChanges().size(), changes + 2);
}

// --- Actions -----------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, PlaybackButtonsSendTheirCommandsToMusic) {
  launch();
  const struct {
    std::size_t button;
    std::string_view script;
  } cases[] = {{0, MusicScripts::kPreviousTrack},
               {1, MusicScripts::kPlayPause},
               {2, MusicScripts::kNextTrack}};
  for (const auto& c : cases) {
    // Each script is set to fail, so a click also has to get through an error; the count of 1
    // shows that it is not tried again.
    music->answerError(c.script, -1743);  // errors are ignored
    statusBar->playbackButton(c.button)->performClick();
    EXPECT_EQ(music->timesRun(c.script), 1) << c.script;
  }
}

TEST_F(StatusBarControllerTest, TheIconOpensTheMenu) {
  launch();
  // The icon is the first subview. The cast yields null for another type of view, so the icon has
  // to stay in that place.
  const auto icon = std::dynamic_pointer_cast<StatusButton>(
      dynamic_cast<const RecordingView&>(*statusBar->containerView()).subviews()[0]);
  icon->performClick();
  // The icon opens no menu by itself; it passes the click on to the item, which counts it.
  EXPECT_EQ(item().clicks(), 1);
}

TEST_F(StatusBarControllerTest, SettingsOpenOnceWhileVisibleAndAgainAfterClosing) {
  launch();
  item().menu()->item("Settings...")->performAction();
  // The window is still visible, so it is brought to the front and no second one is made. Opening
  // it the first time does not count as bringing it to the front.
  statusBar->openSettings();
  ASSERT_EQ(toolkit->settingsWindows().size(), 1u);
  EXPECT_EQ(toolkit->settingsWindows()[0]->timesBroughtToFront(), 1);

  toolkit->settingsWindows()[0]->close();
  statusBar->openSettings();
  ASSERT_EQ(toolkit->settingsWindows().size(), 2u);
  // After closing, a new window is made and the controller refers to that one, no longer to the
  // closed one.
  EXPECT_EQ(statusBar->settingsWindow(), toolkit->settingsWindows()[1]);
}

// --- Verdict and switch history ----------------------------------------------------------

TEST_F(StatusBarControllerTest, TheVerdictReadsAtTheTopOfTheMenuAndInTheToolTip) {
  auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
  // The same object under two names: the controller gets it through the fixture's member, and the
  // test changes the verdict through its own pointer. It is set before launch, where the menu is
  // built.
  playbackVerdict = verdicts;
  launch();
  const auto& entries = item().menu()->entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, Kind::view);
  EXPECT_EQ(entries[0].view, statusBar->verdictField());
  EXPECT_EQ(entries[1].kind, Kind::separator);
  EXPECT_EQ(entries[2].title, "Bit Depth (bit)");

  // No verdict and an empty verdict are different things: the first reads as not known yet, the
  // second, having no reasons against it, as bit-perfect. Several reasons are joined by a
  // semicolon.
  const struct {
    std::optional<PlaybackVerdict> verdict;
    std::string line;
  } cases[] = {
      {std::nullopt, "\u2026 verdict not known yet"},
      {PlaybackVerdict{{"resampled 44.1 \u2192 48 kHz", "mixed with 1 other stream"}},
       "\u26A0 resampled 44.1 \u2192 48 kHz; mixed with 1 other stream"},
      {PlaybackVerdict{}, "\u2713 bit-perfect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    verdicts->verdict.set(c.verdict);
    scheduler.runUntilIdle();
    EXPECT_EQ(statusBar->verdictField()->text(), c.line);
    // The verdict takes a line of its own below the format, and it changes in the tool tip
    // together with the field.
    EXPECT_EQ(item().toolTip(), "44kHz/16bit\n" + c.line);
  }
}

// "Why isn't this bit-perfect?" stands under the verdict while it is not bit-perfect; it
// reads the report off the main executor and shows it in a window, the doctor's lines.
TEST_F(StatusBarControllerTest, WhyNotBitPerfectShowsTheDoctorsReportWhileItIsNot) {
  auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
  playbackVerdict = verdicts;
  auto fakeDoctor = std::make_shared<testing::FakeDoctor>(scheduler);
  // One finding with one line of detail and a remedy, so that each kind of line in the report
  // appears once.
  fakeDoctor->report.findings = {{"clock",
                                  DoctorFinding::Level::problem,
                                  "The clock is forced to 48 kHz by hand",
                                  {"clock.force-rate: 48000"},
                                  "pw-metadata -n settings 0 clock.force-rate 0"}};
  doctor = fakeDoctor;
  launch();
  // The entry stays in the menu throughout and only its visibility follows the verdict, so this
  // one pointer serves all the cases.
  const auto why = item().menu()->item(StatusBarController::kWhyNotBitPerfect);
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(item().menu()->entries()[1].title, StatusBarController::kWhyNotBitPerfect);
  const struct {
    std::optional<PlaybackVerdict> verdict;
    bool shown = false;
  } cases[] = {{std::nullopt, false},
               {PlaybackVerdict{{"resampled 44.1 \u2192 48 kHz"}}, true},
               {PlaybackVerdict{}, false}};
  for (const auto& c : cases) {
    verdicts->verdict.set(c.verdict);
    scheduler.runUntilIdle();
    EXPECT_EQ(why->isVisible(), c.shown) << (c.verdict ? c.verdict->text() : "none");
  }

  // Gives the verdict source a known track format, which the controller has to hand to the doctor
  // with its question.
  verdicts->trackFormatIs(96000, 24);
  why->performAction();
  EXPECT_TRUE(toolkit->doctorReports().empty()) << "read first, off the main executor";
  // Lets the reading run away from the main executor and its result come back to open the window.
  scheduler.runUntilIdle();
  EXPECT_EQ(fakeDoctor->asked, 1);
  EXPECT_FALSE(fakeDoctor->askedOnMain);
  EXPECT_EQ(fakeDoctor->askedOfTrack, (KnownTrackFormat{96000, 24})) << "the follower's track";
  ASSERT_EQ(toolkit->doctorReports().size(), 1u);
  // A heading with the level and the finding's name, the details indented below it, the remedy,
  // and a closing sentence for the whole report.
  EXPECT_EQ(toolkit->doctorReports()[0],
            (std::vector<std::string>{
                "[problem] clock: The clock is forced to 48 kHz by hand",
                "            clock.force-rate: 48000",
                "          what to do: pw-metadata -n settings 0 clock.force-rate 0",
                "Something stands between the track and the device."}));
}

TEST_F(StatusBarControllerTest, WithoutAVerdictTheMenuAndToolTipAreAsBefore) {
  launch();
  // Nothing optional was set before launch, so the field and the entries are absent, not just
  // hidden.
  EXPECT_EQ(statusBar->verdictField(), nullptr);
  EXPECT_EQ(item().menu()->entries().front().title, "Bit Depth (bit)");
  EXPECT_EQ(item().toolTip(), "44kHz/16bit");
  EXPECT_EQ(item().menu()->item("Switch History\u2026"), nullptr);
  EXPECT_EQ(item().menu()->item(StatusBarController::kWhyNotBitPerfect), nullptr);
}

TEST_F(StatusBarControllerTest, TheSwitchHistoryOpensOnceWhileVisible) {
  // Created without a log, which opening the window does not need.
  switchHistory = SwitchHistory::create(nullptr, scheduler);
  launch();
  item().menu()->item("Switch History\u2026")->performAction();
  statusBar->openSwitchHistory();
  ASSERT_EQ(toolkit->switchHistoryWindows().size(), 1u);
  EXPECT_EQ(toolkit->switchHistoryWindows()[0]->timesBroughtToFront(), 1);
  // Closing makes the next opening create a second window, the same rule as for the settings.
  toolkit->switchHistoryWindows()[0]->close();
  statusBar->openSwitchHistory();
  EXPECT_EQ(toolkit->switchHistoryWindows().size(), 2u);
}

TEST_F(StatusBarControllerTest, UpdatesAndQuitGoToTheirServices) {
  launch();
  item().menu()->item("Check for Updates...")->performAction();
  EXPECT_EQ(updateChecks, 1);
  // Quitting only sends a request to the toolkit, which counts it, so the test itself goes on
  // running.
  item().menu()->item("Quit Quorvane")->performAction();
  EXPECT_EQ(toolkit->terminationRequests(), 1);
}

// Where the in-app player plays files the menu offers them, before the settings: the files
// picked go to it, and a cancelled dialog plays nothing. Elsewhere there is no such item.
TEST_F(StatusBarControllerTest, PlayFilesPicksFilesForTheInAppPlayer) {
  std::vector<std::vector<std::string>> played;
  // Set before launch, because the menu offers the entry only when there is a player to take the
  // files.
  playFiles = [&played](std::vector<std::string> files) { played.push_back(std::move(files)); };
  launch();
  const auto& entries = item().menu()->entries();
  const auto settingsEntry = std::find_if(entries.begin(), entries.end(),
                                          [](const auto& e) { return e.title == "Settings..."; });
  // Guards the std::prev that follows, which has nothing to step back to at the first entry.
  ASSERT_NE(settingsEntry, entries.begin());
  EXPECT_EQ(std::prev(settingsEntry)->title, "Play Files...");

  toolkit->chooseFiles({"/music/a.flac", "/music/album"});
  item().menu()->item("Play Files...")->performAction();
  // An empty choice is a cancelled dialog. The second dialog does open, so the count is 2, but the
  // player is not called with an empty list.
  toolkit->chooseFiles({});
  item().menu()->item("Play Files...")->performAction();
  // A file and a folder picked together arrive in one call, in the order chosen, with the folder
  // not expanded.
  EXPECT_EQ(played, (std::vector<std::vector<std::string>>{{"/music/a.flac", "/music/album"}}));
  EXPECT_EQ(toolkit->fileDialogs(), 2);
}

TEST_F(StatusBarControllerTest, ResetToDefaultsLeavesTheCheckMarksUntilTheNextToggle) {
  settings->showSongInfo.set(true);
  launch();
  // The reset goes through the settings and not through the controller's toggle, so the stored
  // value turns false while the mark stays on.
  settings->resetToDefaults();
  EXPECT_TRUE(item().menu()->item("Show Song Info")->isChecked()) << "not refreshed";
  statusBar->toggleShowSongInfo();
  // Had the toggle gone by the mark, which was on, the result would be false. It flips the stored
  // false to true, and mark and value agree again.
  EXPECT_TRUE(settings->showSongInfo.value()) << "the toggle acts on the stored value";
  EXPECT_TRUE(item().menu()->item("Show Song Info")->isChecked());
}

TEST_F(StatusBarControllerTest, ActionsOfAReleasedControllerDoNothing) {
  launch();
  // These copies keep the menu item and the button alive after the controller is gone, so their
  // actions can still be set off.
  const auto quit = item().menu()->item("Quit Quorvane");
  const auto rate = statusBar->sampleRateButtons()[1];
  statusBar.reset();
  quit->performAction();
  rate->performClick();
  // The same wait in which a chosen rate reaches the device in the tests above, so a request sent
  // by mistake would have time to show.
  scheduler.advance(2s);
  EXPECT_EQ(toolkit->terminationRequests(), 0);
  EXPECT_EQ(hardware->nominalRate(dac), 44100);
}

}  // namespace
}  // namespace quorvane
