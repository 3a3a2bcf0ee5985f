/*
 * Checks the file that remembers what to put back after a device was forced: whether the clock
 * was, and the earlier sample format of each sink. Contents go out through write and come back
 * through read, and a missing or damaged file reads as empty.
 */
#include "adapters/linux/pipewire/forced_device_record.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

TEST(ForcedDeviceRecordTest, KeepsTheFirstOriginalOfEachSinkUntilRemoved) {
  const testing::TemporaryDirectory directory;
  const ForcedDeviceRecord record(directory.path() / "quorvane" / "forced-device.json");
  EXPECT_TRUE(record.read().empty());
  EXPECT_FALSE(record.exists());

  ForcedDeviceRecord::Contents first{.clockForced = true, .sinkFormats = {{"card", "UNKNOWN"}}};
  // The test does not make the "quorvane" folder, so write has to create it.
  ASSERT_TRUE(record.write(first));
  EXPECT_EQ(record.read(), first);

  // A later change of the same sink does not replace what it was before the first.
  first.merge({.clockForced = false, .sinkFormats = {{"card", "S16LE"}, {"dac", "S32LE"}}});
  EXPECT_EQ(first.sinkFormats.at("card"), "UNKNOWN");
  EXPECT_EQ(first.sinkFormats.at("dac"), "S32LE");
  // Merging a false does not clear the flag once it is set.
  EXPECT_TRUE(first.clockForced);

  record.remove();
  EXPECT_FALSE(record.exists());
  EXPECT_TRUE(record.read().empty());
}

TEST(ForcedDeviceRecordTest, ADamagedRecordReadsAsNothingToPutBack) {
  const testing::TemporaryDirectory directory;
  const auto file = directory.path() / "forced-device.json";
  const struct {
    const char* what;
    const char* text;
  } cases[] = {{"cut short", R"({"clockForced": tr)"},
               {"not an object", "[1, 2]"},
               {"values of other types", R"({"clockForced": 1, "sinkFormats": {"card": 16}})"}};
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read; opening it again empties the file for the next case.
    std::ofstream(file) << c.text;
    EXPECT_TRUE(ForcedDeviceRecord(file).read().empty()) << c.what;
  }
}

}  // namespace
}  // namespace quorvane
