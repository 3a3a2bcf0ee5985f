/*
 * Checks a log that appends one record a line to a file and reads the lines back. Each test builds
 * its own log on a fresh directory, and some alter the files themselves to imitate a crash or a
 * blocked path. Refusals show as a false append and an entry in the recording system log, not as
 * an exception.
 */
#include "adapters/linux/history/json_lines_switch_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class JsonLinesSwitchLogTest : public ::testing::Test {
 protected:
  // Declared first because directory is initialised from its path, and members are initialised in
  // declaration order.
  testing::TemporaryDirectory temporary;
  fs::path directory = temporary.path() / "state" / "quorvane";
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
};

TEST_F(JsonLinesSwitchLogTest, KeepsOneRecordALineInAPrivateFile) {
  JsonLinesSwitchLog log(directory, systemLog);
  EXPECT_TRUE(log.read().lines.empty()) << "a log never written is empty";
  EXPECT_FALSE(log.read().problem);
  ASSERT_TRUE(log.append(R"({"key":"a"})"));
  ASSERT_TRUE(log.append(R"({"key":"b"})"));
  EXPECT_EQ(log.read().lines, (std::vector<std::string>{R"({"key":"a"})", R"({"key":"b"})"}));
  EXPECT_EQ(readFile(log.path()), "{\"key\":\"a\"}\n{\"key\":\"b\"}\n");
  struct stat status {};
  ASSERT_EQ(::stat(log.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(JsonLinesSwitchLogTest, ALineCutShortIsReadAsItIsAndTheNextRecordStartsALineOfItsOwn) {
  JsonLinesSwitchLog log(directory, systemLog);
  ASSERT_TRUE(log.append("a"));
  // An empty line, and a last line cut short by a crash.
  writeFile(log.path(), readFile(log.path()) + "\n" + "cut sh");
  // The file now ends in "cut sh" without a newline; append has to end that line first, or the
  // record would read "cut shb".
  ASSERT_TRUE(log.append("b"));
  EXPECT_EQ(log.read().lines, (std::vector<std::string>{"a", "cut sh", "b"}));
}

TEST_F(JsonLinesSwitchLogTest, RefusesWhatIsNotOneLine) {
  JsonLinesSwitchLog log(directory, systemLog);
  EXPECT_FALSE(log.append("a\nb"));
  EXPECT_TRUE(log.read().lines.empty());
  EXPECT_FALSE(systemLog->entries().empty());
}

TEST_F(JsonLinesSwitchLogTest, RotatesAtItsSizeKeepingOneOlderFile) {
  const std::size_t lineSize = std::string("00").size() + 1;
  // Each record is 2 characters and a newline, 3 bytes, so the limit is 9 bytes: three records fit
  // exactly and the fourth rotates.
  JsonLinesSwitchLog log(directory, systemLog, 3 * lineSize);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(log.append("0" + std::to_string(i)));
  }
  // Three a file: 00-02, 03-05, 06-08 in turn became the older file; 09 is the newest.
  EXPECT_EQ(log.read().lines, (std::vector<std::string>{"06", "07", "08", "09"}));
  EXPECT_LE(fs::file_size(log.olderPath()), 3 * lineSize);
}

TEST_F(JsonLinesSwitchLogTest, AnUnwritableDirectoryIsReportedNotFatal) {
  fs::create_directories(directory.parent_path());
  // An ordinary file at this path keeps the log from having its directory there, so both writing
  // and reading must fail.
  writeFile(directory, "a file where the directory should be");
  JsonLinesSwitchLog log(directory, systemLog);
  EXPECT_FALSE(log.append("a"));
  EXPECT_FALSE(systemLog->entries().empty());
  const auto reading = log.read();
  EXPECT_TRUE(reading.lines.empty());
  EXPECT_TRUE(reading.problem) << "the log exists but cannot be read";
}

}  // namespace
}  // namespace quorvane
