/*
 * Tests a settings store that takes a chosen set of keys from the user's settings file and keeps
 * its own changes to itself. The fixture writes a real file, opens it read-only and puts the store
 * under test on top. One test changes values through the upper store and compares the file
 * afterwards; the other changes the file through a second store and looks at what passes upwards.
 */
#include "adapters/sim/read_through_defaults_store.hpp"

#include <gtest/gtest.h>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

class ReadThroughDefaultsStoreTest : public ::testing::Test {
 protected:
  ReadThroughDefaultsStoreTest() {
    // The file has to exist with its content before the store over it is built.
    writeFile(file(), kUserSettings);
    userSettings = std::make_shared<JsonFileDefaultsStore>(
        directory.path(), log, scheduler.utility(), JsonFileDefaultsStore::Access::readOnly);
    store = std::make_unique<ReadThroughDefaultsStore>(
        userSettings, std::set<std::string>{"gapDurationMs", "showSongInfo"});
  }
  std::filesystem::path file() const { return directory.path() / JsonFileDefaultsStore::kFileName; }

  // The third key is in the file but not in the set given to the store, so it must stay hidden.
  static constexpr const char* kUserSettings =
      R"({"gapDurationMs": 1200, "showSongInfo": true, "AudioFormatCache": {"$data": "e30="}})";
  // Members are destroyed in reverse order, so both stores go before the scheduler and the
  // directory they were built on.
  TemporaryDirectory directory;
  ManualScheduler scheduler;
  std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
  std::shared_ptr<JsonFileDefaultsStore> userSettings;
  std::unique_ptr<ReadThroughDefaultsStore> store;
};

TEST_F(ReadThroughDefaultsStoreTest, ReadsOnlyTheGivenKeysAndWritesNothingThrough) {
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 1200);
  EXPECT_FALSE(store->value("AudioFormatCache"));  // not one of the keys read through

  store->setBool("showSongInfo", false);
  store->removeValue("gapDurationMs");
  store->setData("AudioFormatCache", Data{'{', '}'});
  // The key is stored nowhere, so the function receives nullopt and supplies 1.
  store->updateValue("counter", [](const std::optional<DefaultsValue>& stored) {
    return stored ? stored : std::optional<DefaultsValue>(std::int64_t{1});
  });
  // Runs the queued work first; a write that was merely postponed would otherwise escape the file
  // comparison below.
  scheduler.runUntilIdle();

  // gapDurationMs is absent although the file still holds 1200: a removal hides the value
  // underneath.
  EXPECT_EQ(store->allValues(),
            (std::map<std::string, DefaultsValue>{{"showSongInfo", false},
                                                  {"AudioFormatCache", Data{'{', '}'}},
                                                  {"counter", std::int64_t{1}}}));
  EXPECT_EQ(readFile(file()), kUserSettings);
}

TEST_F(ReadThroughDefaultsStoreTest, FollowsChangesToTheKeysItReadsUntilItChangesThemItself) {
  std::vector<std::vector<std::string>> announced;
  const Subscription watch = store->externalChanges().sink(
      [&announced](const std::vector<std::string>& keys) { announced.push_back(keys); });
  // From here on the store has its own value for this key, so later changes in the file no longer
  // matter to it.
  store->setInteger("gapDurationMs", 300);

  JsonFileDefaultsStore command(directory.path(), log);  // `quorvane defaults write`
  command.setInteger("gapDurationMs", 50);
  command.setBool("showSongInfo", false);
  command.setInteger("AudioFormatCache", 0);
  // Makes the lower store take in what the second store has just written to the same file.
  userSettings->reload();

  // Three keys changed in the file, but one is overridden and one is not read through, which
  // leaves a single key to announce.
  EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{"showSongInfo"}}));
  EXPECT_EQ(store->typedValue<bool>("showSongInfo"), false);
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 300);
}

}  // namespace
}  // namespace quorvane
