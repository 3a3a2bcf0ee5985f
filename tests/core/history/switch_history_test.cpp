/*
 * Drives the switch history on a manual scheduler, so its work runs and its delays pass when a
 * test calls runUntilIdle or advance, or at once through flush. Switches go in through record()
 * and are checked where they come out: in records(), in the in-memory log parsed back from JSON,
 * and in the changes a subscriber receives. Log, scheduler and verdict source are shared with the
 * history, so a test fills the log before the scheduler first runs, and sets the verdict before
 * the wait for it ends.
 */
#include "core/history/switch_history.hpp"

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_switch_log.hpp"
#include "core/history/switch_record_json.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

using FakeVerdicts = testing::FakePlaybackVerdicts;

// The time is fixed and a whole number of milliseconds, and the confirmation is the same 400 ms
// for each switch, so the summary's figures can be foretold.
SwitchRecord switchFor(const std::string& key, SwitchReason reason, double rate) {
  SwitchRecord record =
      SwitchRecord::asked(std::chrono::system_clock::time_point(std::chrono::hours(1)), reason,
                          {rate, 24}, key, "Title " + key);
  record.confirmationMs = 400;
  return record;
}

std::vector<std::string> keysOf(const std::vector<SwitchRecord>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records) {
    keys.push_back(record.trackKey);
  }
  return keys;
}

class SwitchHistoryTest : public ::testing::Test {
 protected:
  // Called by the tests themselves rather than during set-up, so that a test can put lines in the
  // log first.
  std::shared_ptr<SwitchHistory> makeHistory() {
    return SwitchHistory::create(log, scheduler, verdicts);
  }

  ManualScheduler scheduler;
  std::shared_ptr<InMemorySwitchLog> log = std::make_shared<InMemorySwitchLog>();
  std::shared_ptr<FakeVerdicts> verdicts = std::make_shared<FakeVerdicts>();
};

TEST_F(SwitchHistoryTest, KeepsTheLoggedSwitchesBeforeThisRunsAndWritesInOrder) {
  log->append(switchRecordJson(switchFor("earlier", SwitchReason::menuChoice, 44100)));
  auto history = makeHistory();
  // Recorded before the log was read: it still comes after what the log held.
  history->record(switchFor("first", SwitchReason::menuChoice, 48000));
  // Reads the log and lets "first" through. The twenty below are then recorded with the log
  // already read, so both orders of reading and recording are covered.
  scheduler.runUntilIdle();
  for (int i = 0; i < 20; ++i) {
    history->record(switchFor(std::to_string(i), SwitchReason::nextTrack, 96000));
  }
  scheduler.runUntilIdle();

  std::vector<std::string> expected = {"earlier", "first"};
  for (int i = 0; i < 20; ++i) {
    expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(keysOf(history->records()), expected);
  EXPECT_EQ(keysOf(switchRecordsOf(log->read()).records), expected);
}

TEST_F(SwitchHistoryTest, AFollowedTracksSwitchTakesTheVerdictOnceTheMusicRuns) {
  auto history = makeHistory();
  scheduler.runUntilIdle();
  // Not bit-perfect while the switch is recorded. The verdict changes just before the wait ends,
  // so a history that took it at recording time would keep false here.
  verdicts->verdict.set(PlaybackVerdict{{"resampled 44.1 \u2192 48 kHz"}});
  history->record(switchFor("track", SwitchReason::cacheHit, 96000));
  // One millisecond short of the delay the record is still held back, not shown with its verdict
  // missing.
  scheduler.advance(SwitchHistory::kVerdictDelay - 1ms);
  EXPECT_TRUE(history->records().empty());
  verdicts->verdict.set(PlaybackVerdict{});  // the stream reopened at the device's rate
  scheduler.advance(1ms);
  ASSERT_EQ(history->records().size(), 1u);
  EXPECT_EQ(history->records().back().bitPerfect, true);
}

TEST_F(SwitchHistoryTest, OnlyAFollowedTracksStartGetsAVerdict) {
  const struct {
    const char* name = nullptr;
    SwitchReason reason = SwitchReason::cacheHit;
    std::optional<std::string> failure;
    // Empty stands for a source that has no verdict yet, unlike PlaybackVerdict{}, which names
    // nothing against the stream and so counts as bit-perfect.
    std::optional<PlaybackVerdict> verdict;
    std::optional<bool> expected;
  } cases[] = {
      {"cache hit", SwitchReason::cacheHit, std::nullopt, PlaybackVerdict{}, true},
      {"album inference, not bit-perfect", SwitchReason::albumInference, std::nullopt,
       PlaybackVerdict{{"mixed with 1 other stream"}}, false},
      {"no verdict yet", SwitchReason::fileHeader, std::nullopt, std::nullopt, std::nullopt},
      {"failed", SwitchReason::cacheHit, "refused", PlaybackVerdict{}, std::nullopt},
      {"menu choice", SwitchReason::menuChoice, std::nullopt, PlaybackVerdict{}, std::nullopt},
      {"next track", SwitchReason::nextTrack, std::nullopt, PlaybackVerdict{}, std::nullopt},
      {"in-app", SwitchReason::inAppPlayback, std::nullopt, PlaybackVerdict{}, std::nullopt},
  };
  // One history serves all the cases, so the last record could be the previous case's. The key is
  // compared first to show that the record is this case's own.
  auto history = makeHistory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    verdicts->verdict.set(c.verdict);
    SwitchRecord record = switchFor(c.name, c.reason, 96000);
    record.failure = c.failure;
    history->record(record);
    scheduler.advance(SwitchHistory::kVerdictDelay);
    ASSERT_FALSE(history->records().empty());
    EXPECT_EQ(history->records().back().trackKey, c.name);
    EXPECT_EQ(history->records().back().bitPerfect, c.expected);
  }
}

// The menu choice needs no verdict and could be kept at once. It is held all the same, because
// letting it pass would put it before a switch that was recorded earlier.
TEST_F(SwitchHistoryTest, ALaterSwitchWaitsBehindOneThatAwaitsItsVerdict) {
  auto history = makeHistory();
  verdicts->verdict.set(PlaybackVerdict{});
  history->record(switchFor("track", SwitchReason::cacheHit, 96000));
  history->record(switchFor("menu", SwitchReason::menuChoice, 48000));
  // Runs what is due without letting the verdict's delay pass, so both switches are still held.
  scheduler.runUntilIdle();
  EXPECT_TRUE(history->records().empty());
  scheduler.advance(SwitchHistory::kVerdictDelay);
  EXPECT_EQ(keysOf(history->records()), (std::vector<std::string>{"track", "menu"}));
}

TEST_F(SwitchHistoryTest, FlushKeepsWhatAwaitsItsVerdictWithTheVerdictAsItStands) {
  auto history = makeHistory();
  scheduler.runUntilIdle();
  verdicts->verdict.set(PlaybackVerdict{{"mixed with 1 other stream"}});
  history->record(switchFor("first", SwitchReason::fileHeader, 96000));
  history->record(switchFor("second", SwitchReason::cacheHit, 44100));
  scheduler.runUntilIdle();
  // The log is read right after this with no further run of the scheduler: flush has to have
  // written both switches by the time it returns, in the order they were recorded.
  history->flush();  // the run ends before the verdicts' wait
  EXPECT_EQ(keysOf(switchRecordsOf(log->read()).records),
            (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(switchRecordsOf(log->read()).records.back().bitPerfect, false);
}

TEST_F(SwitchHistoryTest, TheChangesCarryTheNewRecordsAndTheFigures) {
  auto history = makeHistory();
  scheduler.runUntilIdle();  // the log read
  std::vector<SwitchHistoryChange> changes;
  auto subscription = history->changes().sink(
      [&changes](const SwitchHistoryChange& change) { changes.push_back(change); });
  // A new subscriber is sent the history as it stands before sink returns, even when it is empty.
  // Changes that follow build on that first one.
  ASSERT_EQ(changes.size(), 1u) << "the whole history on subscription";
  EXPECT_TRUE(changes.front().added.empty());
  EXPECT_EQ(changes.front().summary.front(), "Switches: 0");

  history->record(switchFor("a", SwitchReason::menuChoice, 48000));
  scheduler.runUntilIdle();
  // A lower bound, since how many changes one switch causes is left open; the last one has to
  // carry the record.
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes.back().droppedOldest, 0u);
  EXPECT_EQ(keysOf(changes.back().added), std::vector<std::string>{"a"});
  EXPECT_EQ(changes.back().summary.front(), "Switches: 1");
  EXPECT_EQ(changes.back().summary.at(2),
            "Confirmation: median 400 ms, 95th percentile 400 ms (over 1)");
}

/// What a subscriber that applies every change holds.
struct AppliedChanges {
  std::vector<SwitchRecord> records;
  // Drops before it adds, since droppedOldest counts from the front of what the subscriber already
  // holds. It must not exceed that number, or the erase would run past the end.
  void apply(const SwitchHistoryChange& change) {
    records.erase(records.begin(),
                  records.begin() + static_cast<std::ptrdiff_t>(change.droppedOldest));
    records.insert(records.end(), change.added.begin(), change.added.end());
  }
};

// A tray that runs for months keeps about what the log keeps: past the bound the oldest
// switches go, from the log read at the start and from this run alike.
TEST_F(SwitchHistoryTest, MemoryKeepsNoMoreThanTheBound) {
  // Fills the log exactly to the bound, so that reading it drops nothing and the one switch
  // recorded later is what goes past it.
  for (std::size_t i = 0; i < SwitchHistory::kMostRecords; ++i) {
    log->append(
        switchRecordJson(switchFor("logged" + std::to_string(i), SwitchReason::menuChoice, 44100)));
  }
  auto history = makeHistory();
  // Following from before the log was read: the changes tell the same history.
  AppliedChanges window;
  auto subscription = history->changes().sink(
      [&window](const SwitchHistoryChange& change) { window.apply(change); });
  scheduler.runUntilIdle();
  EXPECT_EQ(history->records().size(), SwitchHistory::kMostRecords);
  history->record(switchFor("new", SwitchReason::menuChoice, 48000));
  scheduler.runUntilIdle();
  const auto& kept = history->records();
  EXPECT_EQ(window.records, kept);
  // Going past the bound drops a batch, down to a hundredth below it, so that not every later
  // switch has to drop one. Were the bound 1000, the 1001st record would leave 990: logged0 to
  // logged10 go, and logged11 is the oldest kept.
  EXPECT_EQ(kept.size(), SwitchHistory::kMostRecords - SwitchHistory::kMostRecords / 100);
  EXPECT_EQ(kept.back().trackKey, "new");
  EXPECT_EQ(kept.front().trackKey,
            "logged" + std::to_string(SwitchHistory::kMostRecords / 100 + 1));
}

// No verdict source is given either. A cache hit would otherwise wait for its verdict; here it is
// kept without the delay passing.
TEST_F(SwitchHistoryTest, WithoutALogTheRunsSwitchesAreStillShown) {
  auto history = SwitchHistory::create(nullptr, scheduler);
  history->record(switchFor("a", SwitchReason::cacheHit, 48000));
  scheduler.runUntilIdle();
  EXPECT_EQ(keysOf(history->records()), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorvane
