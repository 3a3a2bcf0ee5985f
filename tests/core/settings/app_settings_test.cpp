/*
 * Exercises AppSettings over stores held in memory and over the JSON defaults file. A test builds
 * a store, puts the settings on top of it, and then compares both sides: the values the settings
 * hold and what reached the store. The in-memory tests count or order the writes, so a write made
 * while merely reading is noticed. The file tests put two stores on one directory, one after the
 * other for a restart and side by side for another process, where a change lands only once the
 * scheduler has run.
 */
#include "core/settings/app_settings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

/// Remembers the order of the keys written.
class KeyOrderRecordingStore final : public DefaultsStore {
 public:
  std::optional<DefaultsValue> value(const std::string& key) const override {
    return inner_.value(key);
  }
  // The key is noted on every call, even for an unchanged value, so repeated writes appear
  // repeatedly and in call order. Removals leave no trace in the list.
  void setValue(const std::string& key, DefaultsValue value) override {
    writtenKeys.push_back(key);
    inner_.setValue(key, std::move(value));
  }
  void removeValue(const std::string& key) override { inner_.removeValue(key); }
  std::map<std::string, DefaultsValue> allValues() const override { return inner_.allValues(); }

  // Public so that a test can clear it after its own preparing writes and compare the rest as a
  // whole.
  std::vector<std::string> writtenKeys;

 private:
  InMemoryDefaultsStore inner_;
};

// Compared as a whole vector with what a reset writes, so a key that is added, left out or moved
// fails the test until this list agrees.
const std::vector<std::string> kKeysInTableOrder = {"consistentGapEnabled", "gapDurationMs",
                                                    "showDebugLog",         "showSongInfo",
                                                    "showPlaybackControls", "showAudioFormat"};

TEST(AppSettingsTest, AFreshInstallationHasTheDefaultsAndWritesNothing) {
  auto store = std::make_shared<InMemoryDefaultsStore>();
  AppSettings settings(store);
  EXPECT_TRUE(settings.consistentGapEnabled.value());
  EXPECT_EQ(settings.gapDurationMs.value(), 450);
  EXPECT_FALSE(settings.showDebugLog.value());
  EXPECT_FALSE(settings.showSongInfo.value());
  EXPECT_FALSE(settings.showPlaybackControls.value());
  EXPECT_TRUE(settings.showAudioFormat.value());
  // The defaults come from the settings themselves: reading all six leaves the store without keys
  // and with no write counted.
  EXPECT_TRUE(store->allValues().empty());
  EXPECT_EQ(store->writeCount(), 0u);
}

// One pair of stored values and what must be read from them. Both keys are seeded in each case, so
// an integer setting and a boolean one are checked together.
struct StoredCase {
  const char* name;
  DefaultsValue storedGap;
  DefaultsValue storedShowAudioFormat;
  std::int64_t expectedGap;
  bool expectedShowAudioFormat;
};

// GoogleTest finds this overload through argument-dependent lookup and prints the name in place of
// the bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class AppSettingsReadingTest : public ::testing::TestWithParam<StoredCase> {};

// The stored type decides, not the content: the text "800" and the double 700.0 both give the
// default 450. A value of the right type is taken without a range check, so -5 stays -5. A
// mismatch is not repaired in the store either, hence the write count of 0.
TEST_P(AppSettingsReadingTest, AStoredValueOfTheWrongTypeReadsAsTheDefault) {
  const StoredCase& c = GetParam();
  auto store = std::make_shared<InMemoryDefaultsStore>(std::map<std::string, DefaultsValue>{
      {"gapDurationMs", c.storedGap}, {"showAudioFormat", c.storedShowAudioFormat}});
  AppSettings settings(store);
  EXPECT_EQ(settings.gapDurationMs.value(), c.expectedGap);
  EXPECT_EQ(settings.showAudioFormat.value(), c.expectedShowAudioFormat);
  EXPECT_EQ(store->writeCount(), 0u);
}

// The integers are spelled std::int64_t because the stored type is what is under test: an integer
// 0 must not read as false, nor true as a gap of 1. The names become part of the test names, so
// they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, AppSettingsReadingTest,
    ::testing::Values(StoredCase{"unboundedGapAndFalse", std::int64_t{1200}, false, 1200, false},
                      StoredCase{"negativeGap", std::int64_t{-5}, true, -5, true},
                      StoredCase{"textThatLooksLikeValues", std::string("800"), std::string("no"),
                                 450, true},
                      StoredCase{"numbersOfOtherTypes", 700.0, std::int64_t{0}, 450, true},
                      StoredCase{"booleanGapAndData", true, Data{1}, 450, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppSettingsTest, EveryAssignmentWritesThroughWithTheSettingsType) {
  auto store = std::make_shared<InMemoryDefaultsStore>();
  AppSettings settings(store);
  settings.showSongInfo.set(true);
  // Setting the value already held is still a write: two here and one for the gap make the three
  // counted below.
  settings.showSongInfo.set(true);
  settings.gapDurationMs.set(900);
  EXPECT_EQ(store->writeCount(), 3u);
  EXPECT_EQ(store->typedValue<bool>("showSongInfo"), true);
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 900);
}

TEST(AppSettingsTest, ObserversAreToldBeforeTheValueIsStoredAndWritten) {
  auto store = std::make_shared<InMemoryDefaultsStore>();
  AppSettings settings(store);
  std::vector<std::string> events;
  Cancellables cancellables;
  settings.objectWillChange()
      .sink([&](const std::monostate&) { events.push_back("object will change"); })
      .storeIn(cancellables);
  // This publisher delivers the current value on subscription, which gives the "told 450" event,
  // while objectWillChange stays silent until the first set.
  settings.gapDurationMs.publisher()
      .sink([&](const std::int64_t& value) {
        // The setting and the store are read inside the callback, so the event records what an
        // observer would find in the middle of a change.
        events.push_back("told " + std::to_string(value) + ", holds " +
                         std::to_string(settings.gapDurationMs.value()) + ", stored " +
                         (store->value("gapDurationMs") ? "yes" : "no"));
      })
      .storeIn(cancellables);

  settings.gapDurationMs.set(600);

  // An observer has to use the value it is handed: reading the setting at that moment still gives
  // 450, and the store has no key yet.
  EXPECT_EQ(events,
            (std::vector<std::string>{"told 450, holds 450, stored no", "object will change",
                                      "told 600, holds 450, stored no"}));
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 600);
}

TEST(AppSettingsTest, ResetWritesEveryDefaultInTableOrderAndTellsEachObserverOnce) {
  auto store = std::make_shared<KeyOrderRecordingStore>();
  AppSettings settings(store);
  settings.showDebugLog.set(true);
  settings.gapDurationMs.set(200);
  // The two sets above wrote their keys too, and would otherwise stand in front of those of the
  // reset.
  store->writtenKeys.clear();

  int toldGap = 0;
  int toldDebug = 0;
  Cancellables cancellables;
  settings.gapDurationMs.publisher().sink([&](const auto&) { ++toldGap; }).storeIn(cancellables);
  settings.showDebugLog.publisher().sink([&](const auto&) { ++toldDebug; }).storeIn(cancellables);
  toldGap = toldDebug = 0;  // drop the values delivered on subscription

  settings.resetToDefaults();

  // Four of the six settings already had their defaults, yet their keys are written as well.
  EXPECT_EQ(store->writtenKeys, kKeysInTableOrder);
  EXPECT_EQ(toldGap, 1);
  EXPECT_EQ(toldDebug, 1);
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 450);
  EXPECT_EQ(store->typedValue<bool>("showDebugLog"), false);
  EXPECT_EQ(store->typedValue<bool>("consistentGapEnabled"), true);
  EXPECT_EQ(store->typedValue<bool>("showAudioFormat"), true);
}

TEST(AppSettingsFileTest, ReadsTheDefaultsFileAndKeepsChangesAcrossARestart) {
  TemporaryDirectory directory;
  auto log = std::make_shared<RecordingSystemLog>();
  writeFile(directory.path() / JsonFileDefaultsStore::kFileName,
            R"({"gapDurationMs": 1200, "showAudioFormat": "yes"})");
  {
    // The block ends these settings before the second store opens the same directory, so the
    // restarted values come from the file. The text "yes" is no boolean, so showAudioFormat falls
    // back to true while the gap beside it is still taken.
    AppSettings settings(std::make_shared<JsonFileDefaultsStore>(directory.path(), log));
    EXPECT_EQ(settings.gapDurationMs.value(), 1200);
    EXPECT_TRUE(settings.showAudioFormat.value());
    settings.showSongInfo.set(true);
  }
  AppSettings restarted(std::make_shared<JsonFileDefaultsStore>(directory.path(), log));
  EXPECT_TRUE(restarted.showSongInfo.value());
  // The program never set the gap, so finding 1200 again shows that writing one key keeps the
  // others in the file.
  EXPECT_EQ(restarted.gapDurationMs.value(), 1200);
}

// `quorvane defaults write` beside the running program: the program's settings take the new
// values on the main executor, tell their observers, and write nothing back.
TEST(AppSettingsFileTest, TakesWhatAnotherProcessStoresWithoutWritingItBack) {
  TemporaryDirectory directory;
  ManualScheduler scheduler;
  const auto log = std::make_shared<RecordingSystemLog>();
  auto programStore =
      std::make_shared<JsonFileDefaultsStore>(directory.path(), log, scheduler.utility());
  AppSettings settings(programStore, scheduler.main());
  std::vector<bool> shown;
  int willChange = 0;
  const Subscription watchValue =
      settings.showSongInfo.publisher().sink([&shown](bool value) { shown.push_back(value); });
  const Subscription watchObject =
      settings.objectWillChange().sink([&willChange](std::monostate) { ++willChange; });

  // Plays the part of the other process: a separate store on the same directory, which reaches the
  // program's store only through the file.
  JsonFileDefaultsStore command(directory.path(), log);
  command.setBool("showSongInfo", true);
  command.setInteger("unrelated", 1);
  programStore->reload();
  EXPECT_FALSE(settings.showSongInfo.value());  // not before it reaches the main executor
  scheduler.runUntilIdle();

  EXPECT_TRUE(settings.showSongInfo.value());
  // The false came on subscription and the true from the reload; a second true would mean the
  // change was announced twice.
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  EXPECT_EQ(willChange, 1);
  EXPECT_EQ(settings.gapDurationMs.value(), 450);
  // The whole file is compared, so a default such as gapDurationMs written back would show up as
  // an extra key.
  const auto fileNow = testing::readFile(directory.path() / JsonFileDefaultsStore::kFileName);
  EXPECT_EQ(nlohmann::json::parse(fileNow),
            nlohmann::json::parse(R"({"showSongInfo": true, "unrelated": 1})"));
}

}  // namespace
}  // namespace quorvane
