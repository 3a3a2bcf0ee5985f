/*
 * Checks the one-line JSON form in which a switch is kept in the log. Records are written with
 * switchRecordJson and read back with switchRecordFromJson, which gives either an equal record or
 * none. switchRecordsOf applies the same reading to a whole log, where a bad line costs itself
 * alone and is counted.
 */
#include "core/history/switch_record_json.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// A confirmed switch with its measured values set. The fraction in 412.5 and the title's
// characters beyond ASCII are there to be lost if the writing rounds or mangles them.
SwitchRecord fullRecord() {
  SwitchRecord record = SwitchRecord::asked(system_clock::time_point(milliseconds(1781575809123)),
                                            SwitchReason::albumInference, {96000, 24},
                                            "Title|Artist|Album", "Title \u00e9\u201c");
  record.from = {44100, 16};
  record.confirmationMs = 412.5;
  record.silenceMs = 530;
  record.bitPerfect = false;
  return record;
}

TEST(SwitchRecordJsonTest, EveryRecordComesBackAsItWasWritten) {
  SwitchRecord failed = fullRecord();
  failed.confirmationMs.reset();
  failed.bitPerfect.reset();
  failed.failure = "the hardware did not confirm 96000 Hz";
  // The edges of the required fields: a time before the epoch, a depth of zero, and an empty key
  // and title.
  SwitchRecord bare = SwitchRecord::asked(system_clock::time_point(milliseconds(-5)),
                                          SwitchReason::menuChoice, {48000, 0});
  SwitchRecord stalled = fullRecord();  // the player never played again
  stalled.silenceMs.reset();
  stalled.playedAgain = false;
  for (const SwitchRecord& record : {fullRecord(), failed, bare, stalled}) {
    const std::string line = switchRecordJson(record);
    SCOPED_TRACE(line);
    // The log is read line by line, so a raw line break inside a record would split it in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(switchRecordFromJson(line), record);
  }
  // Pins the exact text, since a round trip alone would still pass if writer and reader changed
  // together and older logs became unreadable. Optional values that are not set are left out
  // rather than written as null.
  EXPECT_EQ(switchRecordJson(bare),
            R"({"at":-5,"from":{"bits":0,"rate":0.0},"key":"","reason":"menuChoice",)"
            R"("title":"","to":{"bits":0,"rate":48000.0}})");
}

TEST(SwitchRecordJsonTest, EveryReasonHasAStoredName) {
  // The list is kept by hand: a new reason has to be added here to be checked.
  for (const auto reason :
       {SwitchReason::cacheHit, SwitchReason::fileHeader, SwitchReason::albumInference,
        SwitchReason::nextTrack, SwitchReason::menuChoice, SwitchReason::inAppPlayback,
        SwitchReason::playerStream, SwitchReason::noSwitch, SwitchReason::sharedHint}) {
    EXPECT_EQ(switchReasonNamed(storedName(reason)), reason);
    EXPECT_FALSE(reasonWords(reason).empty());
  }
}

TEST(SwitchRecordJsonTest, ALineThatHoldsNoRecordGivesNone) {
  const std::string whole = switchRecordJson(fullRecord());
  // A wrong type in an optional field rejects the whole record, just as a missing or unknown
  // reason does. The huge time is valid JSON but does not fit the clock: 1e17 ms is 1e20
  // microseconds, and a signed 64-bit count ends near 9.2e18. The last line is joined from pieces
  // because a plain literal would end at the null character.
  const std::string lines[] = {
      "",
      "not json",
      whole.substr(0, whole.size() / 2),  // cut short by a crash
      "[1,2]",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1}})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"laterReason"})",
      R"({"at":"1","key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit"})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":-1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit"})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":-16},"to":{"rate":1,"bits":1},"reason":"cacheHit"})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit","silenceMs":"530"})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit","bitPerfect":1})",
      R"({"at":1,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit","playedAgain":"no"})",
      R"({"at":99999999999999999,"key":"k","title":"t","from":{"rate":1,"bits":1},"to":{"rate":1,"bits":1},"reason":"cacheHit"})",
      std::string(R"({"at":1,"key":"k)") + '\0' + R"("})",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(switchRecordFromJson(line));
  }
}

TEST(SwitchRecordJsonTest, ALogsLinesThatHoldNoRecordAreSkippedAndCounted) {
  SwitchRecord second = fullRecord();
  second.trackKey = "second";
  const std::string whole = switchRecordJson(second);
  // Garbage, a record by a later version, and a line cut short by a crash.
  const SwitchLog::Reading reading{
      {switchRecordJson(fullRecord()), "garbage", R"({"at":1,"reason":"someday"})",
       whole.substr(0, whole.size() - 5), whole},
      std::nullopt};
  // Of five lines the first and last are records, so reading must go on past the three bad ones
  // between them.
  const SwitchLogRecords found = switchRecordsOf(reading);
  EXPECT_EQ(found.records, (std::vector<SwitchRecord>{fullRecord(), second}));
  EXPECT_EQ(found.skippedLines, 3u);
  EXPECT_FALSE(found.problem);
  // A problem met while reading the log is passed on, so that an empty result can be told from an
  // empty log.
  EXPECT_EQ(switchRecordsOf({{}, "no such file"}).problem, "no such file");
}

}  // namespace
}  // namespace quorvane
