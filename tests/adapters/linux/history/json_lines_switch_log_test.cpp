/*
 * Exercises JsonLinesSwitchLog on real files in a temporary directory. Records are appended, then
 * read back through the log or compared with the raw file. The cases cover the file's format and
 * permissions, recovery from damaged lines, rotation into one older file, and a directory that
 * cannot be made.
 */
#include "adapters/linux/history/json_lines_switch_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"
#include "ports/switch_record_json.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The time is fixed, so two calls with one key give identical JSON and a test can rebuild the line
// it expects.
SwitchRecord switchFor(const std::string& key) {
  return SwitchRecord::asked(std::chrono::system_clock::time_point(std::chrono::hours(1)),
                             SwitchReason::cacheHit, {96000, 24}, key, "Title");
}

std::vector<std::string> keysOf(const SwitchLog::Reading& reading) {
  std::vector<std::string> keys;
  for (const auto& record : reading.records) {
    keys.push_back(record.trackKey);
  }
  return keys;
}

class JsonLinesSwitchLogTest : public ::testing::Test {
 protected:
  // Declared before directory, whose initializer uses its path.
  testing::TemporaryDirectory temporary;
  // Not created here: the first append has to make both levels.
  fs::path directory = temporary.path() / "state" / "quorvane";
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
};

TEST_F(JsonLinesSwitchLogTest, KeepsOneRecordALineInAPrivateFile) {
  JsonLinesSwitchLog log(directory, systemLog);
  EXPECT_TRUE(log.read().records.empty()) << "a log never written is empty";
  EXPECT_FALSE(log.read().problem);
  ASSERT_TRUE(log.append(switchFor("a")));
  ASSERT_TRUE(log.append(switchFor("b")));
  EXPECT_EQ(keysOf(log.read()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readFile(log.path()),
            switchRecordJson(switchFor("a")) + "\n" + switchRecordJson(switchFor("b")) + "\n");
  struct stat status {};
  ASSERT_EQ(::stat(log.path().c_str(), &status), 0);
  // The mask drops the file type bits, leaving owner read and write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(JsonLinesSwitchLogTest, ADamagedLineIsSkippedAndTheNextRecordStartsALineOfItsOwn) {
  JsonLinesSwitchLog log(directory, systemLog);
  ASSERT_TRUE(log.append(switchFor("a")));
  // The cut takes five characters off the record and leaves no newline behind it.
  const std::string whole = switchRecordJson(switchFor("cut"));
  // Garbage, a record by a later version, and a last line cut short by a crash.
  writeFile(log.path(), readFile(log.path()) + "garbage\n" + R"({"at":1,"reason":"someday"})" +
                            "\n" + whole.substr(0, whole.size() - 5));
  // The append must first end the cut line; joined to that fragment, record b would be unreadable
  // too.
  ASSERT_TRUE(log.append(switchFor("b")));
  const auto reading = log.read();
  EXPECT_EQ(keysOf(reading), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reading.skippedLines, 3u);
}

TEST_F(JsonLinesSwitchLogTest, RotatesAtItsSizeKeepingOneOlderFile) {
  // The added 1 is the newline. Two-digit keys keep the lines equally long, so the limit is
  // exactly three lines: a third record still fits and a fourth rotates.
  const std::size_t lineSize = switchRecordJson(switchFor("00")).size() + 1;
  JsonLinesSwitchLog log(directory, systemLog, 3 * lineSize);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(log.append(switchFor((i < 10 ? "0" : "") + std::to_string(i))));
  }
  // Three a file: 00-02, 03-05, 06-08 in turn became the older file; 09 is the newest.
  EXPECT_EQ(keysOf(log.read()), (std::vector<std::string>{"06", "07", "08", "09"}));
  EXPECT_LE(fs::file_size(log.olderPath()), 3 * lineSize);
}

TEST_F(JsonLinesSwitchLogTest, AnUnwritableDirectoryIsReportedNotFatal) {
  fs::create_directories(directory.parent_path());
  // A plain file in the way makes creating the directory fail even for root, whom permission bits
  // would not stop.
  writeFile(directory, "a file where the directory should be");
  JsonLinesSwitchLog log(directory, systemLog);
  EXPECT_FALSE(log.append(switchFor("a")));
  EXPECT_FALSE(systemLog->entries().empty());
  const auto reading = log.read();
  EXPECT_TRUE(reading.records.empty());
  // Differs from a log never written, which reads as empty with no problem.
  EXPECT_TRUE(reading.problem) << "the log exists but cannot be read";
}

}  // namespace
}  // namespace quorvane
