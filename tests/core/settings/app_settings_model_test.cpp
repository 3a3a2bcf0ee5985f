/*
 * Checks the model that stands between a user interface and the application settings. Values flow
 * out through publishers that send the current value on subscription and then each assignment, and
 * flow in through setters that reach both the settings object and its backing store. The tests
 * change one side and look at the other, then check that a reset puts all six settings back to
 * their defaults.
 */
#include "core/settings/app_settings_model.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {
namespace {

// The store is seeded with two values that differ from the defaults: a gap of 700 instead of 450,
// and song info shown instead of hidden. The other four settings start at their defaults. The
// members are built in the order declared, so the store must precede the settings and the settings
// the model.
class AppSettingsModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryDefaultsStore> store_ =
      std::make_shared<InMemoryDefaultsStore>(std::map<std::string, DefaultsValue>{
          {"gapDurationMs", std::int64_t{700}}, {"showSongInfo", true}});
  std::shared_ptr<AppSettings> settings_ = std::make_shared<AppSettings>(store_);
  AppSettingsModel model_{settings_};
  Cancellables subscriptions_;
};

// Assigns to the settings, not the model, to show that changes made elsewhere reach the model's
// subscribers. Each list must hold the starting value followed by the assigned one.
TEST_F(AppSettingsModelTest, PublishesEachSettingsCurrentValueThenEveryAssignment) {
  std::vector<bool> consistent;
  std::vector<std::int64_t> gaps;
  std::vector<bool> debug;
  std::vector<bool> songInfo;
  std::vector<bool> controls;
  std::vector<bool> format;
  model_.consistentGapEnabled()
      .sink([&](bool value) { consistent.push_back(value); })
      .storeIn(subscriptions_);
  model_.gapDurationMs()
      .sink([&](std::int64_t value) { gaps.push_back(value); })
      .storeIn(subscriptions_);
  model_.showDebugLog().sink([&](bool value) { debug.push_back(value); }).storeIn(subscriptions_);
  model_.showSongInfo()
      .sink([&](bool value) { songInfo.push_back(value); })
      .storeIn(subscriptions_);
  model_.showPlaybackControls()
      .sink([&](bool value) { controls.push_back(value); })
      .storeIn(subscriptions_);
  model_.showAudioFormat()
      .sink([&](bool value) { format.push_back(value); })
      .storeIn(subscriptions_);

  settings_->consistentGapEnabled.set(false);
  // Sets the value it already has. It is published all the same, which is why the expected list is
  // 700 twice.
  settings_->gapDurationMs.set(700);
  settings_->showDebugLog.set(true);
  settings_->showSongInfo.set(false);
  settings_->showPlaybackControls.set(true);
  settings_->showAudioFormat.set(false);

  EXPECT_EQ(consistent, (std::vector{true, false}));
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{700, 700}));
  EXPECT_EQ(debug, (std::vector{false, true}));
  EXPECT_EQ(songInfo, (std::vector{true, false}));
  EXPECT_EQ(controls, (std::vector{false, true}));
  EXPECT_EQ(format, (std::vector{true, false}));
}

// Goes the other way: each write is looked up in the settings object and again in the store, so a
// value kept only in memory would not pass.
TEST_F(AppSettingsModelTest, WritesGoToTheSettingsAndTheStore) {
  model_.setConsistentGapEnabled(false);
  model_.setGapDurationMs(1200);
  model_.setShowDebugLog(true);

  EXPECT_FALSE(settings_->consistentGapEnabled.value());
  EXPECT_EQ(settings_->gapDurationMs.value(), 1200);
  EXPECT_TRUE(settings_->showDebugLog.value());
  EXPECT_EQ(store_->typedValue<bool>("consistentGapEnabled"), false);
  EXPECT_EQ(store_->typedValue<std::int64_t>("gapDurationMs"), 1200);
  EXPECT_EQ(store_->typedValue<bool>("showDebugLog"), true);
}

// Starts from one setting changed through the model and two seeded in the store, so the reset has
// something to undo: the gap goes from 700 to 450 and song info from true to false.
TEST_F(AppSettingsModelTest, ResetGivesEverySettingItsDefault) {
  model_.setShowDebugLog(true);

  model_.resetToDefaults();

  // Neither the seed nor this test stored this key, so finding true here means the reset writes
  // defaults to the store, even for settings that were never changed.
  EXPECT_EQ(store_->typedValue<bool>("consistentGapEnabled"), true);
  EXPECT_EQ(store_->typedValue<std::int64_t>("gapDurationMs"), 450);
  EXPECT_EQ(store_->typedValue<bool>("showDebugLog"), false);
  EXPECT_EQ(store_->typedValue<bool>("showSongInfo"), false);
  EXPECT_EQ(store_->typedValue<bool>("showPlaybackControls"), false);
  EXPECT_EQ(store_->typedValue<bool>("showAudioFormat"), true);
}

}  // namespace
}  // namespace quorvane
