/*
 * Checks that a logger hands each message to the system log it was given, in order, under the
 * app's fixed subsystem, the logger's own category and the level of the method called.
 */
#include "ports/logger.hpp"

#include <gtest/gtest.h>

#include "adapters/sim/recording_system_log.hpp"

namespace quorvane {
namespace {

TEST(LoggerTest, FilesLinesUnderTheAppSubsystemAndItsCategory) {
  auto log = std::make_shared<RecordingSystemLog>();
  Logger logger(log, "SampleRateController");
  logger.info("changed");
  logger.error("refused");
  EXPECT_EQ(log->entries(),
            (std::vector<LogEntry>{
                {"com.quorvane.app", "SampleRateController", LogLevel::info, "changed"},
                {"com.quorvane.app", "SampleRateController", LogLevel::error, "refused"}}));
}

}  // namespace
}  // namespace quorvane
