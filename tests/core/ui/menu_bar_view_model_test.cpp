/*
 * Checks the view model that turns playback and device state into observable values for the menu
 * bar. Tests drive the coordinator or the audio controller and then run the scheduler, because the
 * values arrive on later turns; one read too early is still the old one. The formatting of rates
 * is a static function and is tested without the fixture.
 */
#include "core/ui/menu_bar_view_model.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/playback/playback_fixture.hpp"
#include "fixtures/task_probe.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::startTask;

TEST(MenuBarViewModelFormatTest, WritesRatesTheWayTheMenuBarShowsThem) {
  const struct {
    double rate;
    std::string text;
  } cases[] = {
      {44100, "44.1 kHz"}, {88200, "88.2 kHz"}, {176400, "176.4 kHz"}, {48000, "48 kHz"},
      {96000, "96 kHz"},   {192000, "192 kHz"}, {500, "500 Hz"},       {999.9, "999 Hz"},
      {0, "\u2014"},       {-44100, "\u2014"},
  };
  // The 999.9 case shows that the fraction is cut, since rounding would give "1000 Hz". Zero and
  // negative rates both give the dash.
  for (const auto& c : cases) {
    EXPECT_EQ(MenuBarViewModel::formatSampleRate(c.rate), c.text) << c.rate;
  }
}

class MenuBarViewModelTest : public testing::PlaybackFixture {
 protected:
  void SetUp() override {
    coordinator = makeCoordinator();
    viewModel = MenuBarViewModel::create(coordinator, controller, settings, scheduler);
  }

  std::shared_ptr<PlaybackCoordinator> coordinator;
  // The test's own strong reference; BindingsEndWithTheViewModel relies on its reset destroying
  // the object.
  std::shared_ptr<MenuBarViewModel> viewModel;
};

TEST_F(MenuBarViewModelTest, StartsEmptyAndTakesTheSourcesValuesOnTheNextTurns) {
  EXPECT_EQ(viewModel->displayText().value(), "\u2014");
  EXPECT_EQ(viewModel->confirmedSampleRate().value(), 0);
  scheduler.runUntilIdle();
  EXPECT_EQ(viewModel->confirmedSampleRate().value(), 44100);
  EXPECT_EQ(viewModel->currentBitDepth().value(), 16u);
  // A known rate is not enough for the text: 44100 has arrived, but the dash stays until something
  // plays.
  EXPECT_EQ(viewModel->displayText().value(), "\u2014") << "nothing plays yet";
  EXPECT_EQ(viewModel->deviceName().value(), "Unknown");
}

TEST_F(MenuBarViewModelTest, FollowsPlaybackThroughPlayPauseAndStop) {
  auto playing = startTask(scheduler.main(), coordinator->play({testing::kHiRes}, 0));
  finish(playing);
  scheduler.advance(100ms);
  EXPECT_TRUE(viewModel->isPlaying().value());
  EXPECT_EQ(viewModel->transitionPhase().value(), TransitionPhase::completed);
  EXPECT_EQ(viewModel->displayText().value(), "96 kHz");
  ASSERT_TRUE(viewModel->currentSong().value());
  EXPECT_EQ(viewModel->currentSong().value()->title, "Glass Harbour");

  // Pausing keeps both the rate text and the completed phase; it takes the stop further down to
  // bring back the dash and the idle phase.
  coordinator->pause();
  scheduler.runUntilIdle();
  EXPECT_FALSE(viewModel->isPlaying().value());
  EXPECT_TRUE(viewModel->isPaused().value());
  EXPECT_EQ(viewModel->displayText().value(), "96 kHz");
  EXPECT_EQ(viewModel->transitionPhase().value(), TransitionPhase::completed);

  coordinator->stop();
  scheduler.runUntilIdle();
  EXPECT_FALSE(viewModel->isPaused().value());
  EXPECT_EQ(viewModel->displayText().value(), "\u2014");
  EXPECT_EQ(viewModel->transitionPhase().value(), TransitionPhase::idle);
}

TEST_F(MenuBarViewModelTest, ARateChangeMarksATransitionAndRepeatsTheText) {
  scheduler.runUntilIdle();
  std::vector<std::string> texts;
  std::vector<bool> transitioning;
  Cancellables cancellables;
  viewModel->displayText()
      .publisher()
      .sink([&](const std::string& text) { texts.push_back(text); })
      .storeIn(cancellables);
  viewModel->isTransitioning()
      .publisher()
      .sink([&](const bool& value) { transitioning.push_back(value); })
      .storeIn(cancellables);
  // Subscribing delivered the current values at once, so both lists are emptied to leave only what
  // the rate change causes.
  texts.clear();
  transitioning.clear();

  auto change = startTask(scheduler.main(), controller->setAudioFormat(48000, std::nullopt));
  finish(change);
  scheduler.runUntilIdle();

  EXPECT_EQ(transitioning, (std::vector<bool>{true, false}));
  // The text is published again although it does not change: nothing plays, so each delivery is
  // the dash. Only a lower bound is set, so further repeats are allowed.
  EXPECT_GE(texts.size(), 2u);
  for (const auto& text : texts) {
    EXPECT_EQ(text, "\u2014");
  }
  EXPECT_EQ(viewModel->confirmedSampleRate().value(), 48000);
}

TEST_F(MenuBarViewModelTest, BindingsEndWithTheViewModel) {
  // A binding that held the view model strongly would keep this pointer from expiring after the
  // reset.
  std::weak_ptr<MenuBarViewModel> watch = viewModel;
  viewModel.reset();
  EXPECT_TRUE(watch.expired());
  auto change = startTask(scheduler.main(), controller->setAudioFormat(96000, 24));
  finish(change);
  scheduler.runUntilIdle();  // deliveries for a gone view model do nothing
}

}  // namespace
}  // namespace quorvane
