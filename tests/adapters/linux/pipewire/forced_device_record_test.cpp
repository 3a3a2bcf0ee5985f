/*
 * Checks the file that remembers, for the clock and for sinks by name, what a setting held before
 * it was changed and what was written last. Contents go through write and read and must come back
 * equal, and later changes are merged in with add. A read has three outcomes: contents, empty
 * contents where there is no record, and nullopt for a file that can't be taken as a record.
 * Further tests cover the older layout, damaged text and the kind of file that is accepted.
 */
#include "adapters/linux/pipewire/forced_device_record.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

using Clock = WrittenSetting<std::uint32_t>;
using Format = WrittenSetting<std::string>;

TEST(ForcedDeviceRecordTest, KeepsWhatEachSettingHeldBeforeAndWhatWasWrittenLast) {
  const testing::TemporaryDirectory directory;
  // The test makes no "quorvane" directory, so the first write has to create the parent itself.
  const ForcedDeviceRecord record(directory.path() / "quorvane" / "forced-device.json");
  EXPECT_EQ(record.read(), ForcedDeviceRecord::Contents{}) << "no record: nothing to put back";
  EXPECT_FALSE(record.exists());

  // The first value of a pair is what was there before, the second what was written.
  ForcedDeviceRecord::Contents contents{.clockRate = Clock{44100, 96000},
                                        .sinkFormats = {{"card", Format{"UNKNOWN", "S24LE"}}}};
  ASSERT_TRUE(record.write(contents));
  EXPECT_EQ(record.read(), contents);

  // A later write keeps what each setting held before the first, and takes the new value.
  contents.add(
      {.clockRate = Clock{96000, 48000},
       .sinkFormats = {{"card", Format{"S24LE", "S32LE"}}, {"dac", Format{"S16LE", "S24LE"}}}});
  // The second change claims 96000 as the value before, but that was our own earlier write.
  // Keeping 44100 from the first and taking 48000 from the second is what lets a restore reach the
  // user's setting.
  EXPECT_EQ(contents.clockRate, (Clock{44100, 48000}));
  EXPECT_EQ(contents.sinkFormats.at("card"), (Format{"UNKNOWN", "S32LE"}));
  EXPECT_EQ(contents.sinkFormats.at("dac"), (Format{"S16LE", "S24LE"}));
  ASSERT_TRUE(record.write(contents));
  EXPECT_EQ(record.read(), contents);

  record.remove();
  EXPECT_FALSE(record.exists());
  EXPECT_EQ(record.read(), ForcedDeviceRecord::Contents{});
}

TEST(ForcedDeviceRecordTest, AnEarlierVersionsRecordTellsWhatWasThereBeforeButNotWhatWasWritten) {
  const testing::TemporaryDirectory directory;
  const auto file = directory.path() / "forced-device.json";
  std::ofstream(file) << R"({"clockForced": true, "sinkFormats": {"card": "S16LE"}})";
  const auto read = ForcedDeviceRecord(file).read();
  ASSERT_TRUE(read);
  // The old layout said merely that the clock was forced, so 0, meaning not forced, stands as the
  // value before, and the written value stays absent. With `clockForced` false there is no clock
  // entry at all.
  EXPECT_EQ(read->clockRate, (Clock{0, std::nullopt}));
  EXPECT_EQ(read->sinkFormats.at("card"), (Format{"S16LE", std::nullopt}));

  std::ofstream(file) << R"({"clockForced": false, "sinkFormats": {}})";
  EXPECT_EQ(ForcedDeviceRecord(file).read(), ForcedDeviceRecord::Contents{});
}

TEST(ForcedDeviceRecordTest, ARecordOfAnyOtherShapeIsDamagedAndNothingOfItIsApplied) {
  const testing::TemporaryDirectory directory;
  const auto file = directory.path() / "forced-device.json";
  const std::string longName(470, 'S');
  const struct {
    const char* what = nullptr;
    std::string text;
  } cases[] = {
      {"cut short", R"({"clockRate": {"before": 0, "writ)"},
      {"not an object", "[1, 2]"},
      {"a rate as text", R"({"clockRate": {"before": "0", "written": "96000"}})"},
      {"a rate beyond any clock", R"({"clockRate": {"before": 0, "written": 9000000}})"},
      {"a negative rate", R"({"clockRate": {"before": -1, "written": 96000}})"},
      {"no value before", R"({"clockRate": {"written": 96000}})"},
      {"a format of another shape", R"({"sinkFormats": {"card": {"before": "s16le; rm"}}})"},
      {"a format too long to be one",
       R"({"sinkFormats": {"card": {"before": ")" + longName + "\"}}}"},
      {"an earlier record with a number for a format",
       R"({"clockForced": true, "sinkFormats": {"card": 16}})"},
      {"an earlier record with a number for the clock", R"({"clockForced": 1})"},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.text;
    // nullopt must stay distinct from empty contents: the latter says there is nothing to put
    // back, the former that this can't be known.
    EXPECT_EQ(ForcedDeviceRecord(file).read(), std::nullopt) << c.what;
  }
}

TEST(ForcedDeviceRecordTest, IsWrittenAsAFreshPrivateFileAndReadOnlyAsOne) {
  const testing::TemporaryDirectory directory;
  const auto file = directory.path() / "forced-device.json";
  const auto elsewhere = directory.path() / "someone-elses";
  std::ofstream(elsewhere) << "precious";
  const ForcedDeviceRecord record(file);
  const ForcedDeviceRecord::Contents contents{.clockRate = Clock{0, 96000}, .sinkFormats = {}};

  // A link planted under the name the record is written to first is removed, not followed.
  std::filesystem::create_symlink(elsewhere, directory.path() / "forced-device.json.new");
  ASSERT_TRUE(record.write(contents));
  // Unchanged text proves that the write did not go through the planted link.
  EXPECT_EQ(testing::readFile(elsewhere), "precious");
  EXPECT_EQ(record.read(), contents);
  // Compares all permission bits, so a bit for the group or others fails the test as surely as a
  // missing one for the owner.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // What is not a regular file of the user's, of a record's size, is not read as one.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(elsewhere, file);
  EXPECT_EQ(record.read(), std::nullopt) << "a link";
  std::filesystem::remove(file);
  // Opening a pipe for reading normally blocks until a writer comes. None does here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(record.read(), std::nullopt) << "a pipe, read without waiting on it";
  std::filesystem::remove(file);
  std::ofstream(file) << R"({"sinkFormats": {}, "padding": ")"
                      << std::string(std::size_t{70} * 1024, ' ') << "\"}";
  // The text is well-formed JSON, padded with 70 × 1024 = 71,680 spaces, so its size has to be the
  // ground for refusing it.
  EXPECT_EQ(record.read(), std::nullopt) << "a file larger than a record";
}

}  // namespace
}  // namespace quorvane
