/*
 * Checks that the demo's settings start from the user's defaults.json and that later changes stay
 * in memory. Each test works in its own temporary folder and compares the file's text, or the
 * folder's contents, after the store has been used. A broken file or a missing folder gives an
 * empty store instead of an error.
 */
#include "app/demo/demo_settings.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class DemoSettingsTest : public ::testing::Test {
 protected:
  // Declared before the reference below, which is bound to one of its executors.
  ManualScheduler scheduler;
  Executor& reader = scheduler.utility();
};

TEST_F(DemoSettingsTest, TakeTheUsersChoicesAndNothingElseAndNeverWriteBack) {
  testing::TemporaryDirectory directory;
  // The first four keys are choices the demo takes over. The format cache, the project id and the
  // service address are left behind, so the demo does not work with the user's real data or
  // services.
  const std::string file =
      R"({"gapDurationMs": 250, "consistentGapEnabled": false, "showSongInfo": true,)"
      R"( "showAudioFormat": "yes", "AudioFormatCache": {"$data": "e30="},)"
      R"( "firestoreProjectId": "real-project", "updateServiceBaseURL": "https://x.test"})";
  testing::writeFile(directory.path() / "defaults.json", file);

  const auto demo =
      makeDemoSettings(directory.path(), std::make_shared<RecordingSystemLog>(), reader);
  // Values are taken as stored; the settings judge their types when they read them.
  EXPECT_EQ(demo->allValues(),
            (std::map<std::string, DefaultsValue>{{"gapDurationMs", std::int64_t{250}},
                                                  {"consistentGapEnabled", false},
                                                  {"showSongInfo", true},
                                                  {"showAudioFormat", std::string("yes")}}));

  // Tries the three ways in which the file could change: writing a key that was left out, changing
  // a taken one and removing one.
  demo->setValue("AudioFormatCache", Data{1, 2, 3});
  demo->setValue("gapDurationMs", std::int64_t{900});
  demo->removeValue("showSongInfo");
  // Reports success although nothing reaches the disk, so callers do not take the demo for a
  // failed store.
  EXPECT_TRUE(demo->flush());
  EXPECT_EQ(testing::readFile(directory.path() / "defaults.json"), file);
  // Counts the folder's entries; a temporary or backup file beside defaults.json would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

TEST_F(DemoSettingsTest, AFileThatCannotBeReadIsLeftAsItIs) {
  // One text breaks off in the middle and the other is valid JSON of the wrong shape. Both must
  // read as no choices at all, and neither may be replaced.
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {{"not JSON", "{\"gapDurationMs\": "}, {"not an object", "[1, 2]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory directory;
    testing::writeFile(directory.path() / "defaults.json", c.contents);
    const auto demo =
        makeDemoSettings(directory.path(), std::make_shared<RecordingSystemLog>(), reader);
    EXPECT_TRUE(demo->allValues().empty());
    EXPECT_EQ(testing::readFile(directory.path() / "defaults.json"), c.contents);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(DemoSettingsTest, NoSettingsFolderIsMadeWhereThereIsNone) {
  testing::TemporaryDirectory directory;
  // The path points to a folder that does not exist; neither opening, changing nor flushing the
  // store may create it.
  const auto demo = makeDemoSettings(directory.path() / "quorvane",
                                     std::make_shared<RecordingSystemLog>(), reader);
  demo->setValue("gapDurationMs", std::int64_t{300});
  EXPECT_TRUE(demo->flush());
  EXPECT_FALSE(fs::exists(directory.path() / "quorvane"));
}

}  // namespace
}  // namespace quorvane
