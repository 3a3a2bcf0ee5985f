/*
 * Checks the figures drawn from a list of switch records and the lines that show them.
 * DurationFigures reduces a set of durations to count, median and 95th percentile; SwitchSummary
 * picks which records feed each figure, so the counts behind the figures differ within one
 * summary.
 */
#include "core/history/switch_summary.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The reason stays at its default, which the summary counts as a switch; a track that started
// without one has to be given noSwitch.
SwitchRecord switchWith(std::optional<double> confirmationMs, std::optional<double> silenceMs,
                        std::optional<bool> bitPerfect = std::nullopt) {
  SwitchRecord record;
  record.confirmationMs = confirmationMs;
  record.silenceMs = silenceMs;
  record.bitPerfect = bitPerfect;
  return record;
}

TEST(SwitchSummaryTest, TheMedianAndTheNearestRank95thPercentile) {
  const struct {
    const char* name;
    std::vector<double> values;
    double median;
    // The nearest rank is 0.95 times the count, rounded up: 19 of 20, but 9.5 becomes 10 of 10, so
    // with few values it is the largest. It is always one of the values, while the median may fall
    // between two, as 10.5 does between 10 and 11.
    double percentile95;
  } cases[] = {
      {"one value", {530}, 530, 530},
      {"odd count, unsorted", {300, 100, 200}, 200, 300},
      {"even count: the mean of the middle two", {100, 400, 200, 300}, 250, 400},
      // 20 values: the 19th is the one 95 % do not exceed, not the largest.
      {"twenty values",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1000},
       10.5,
       19},
      {"ten values: the largest", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000}, 5.5, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto figures = DurationFigures::of(c.values);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->count, c.values.size());
    EXPECT_DOUBLE_EQ(figures->median, c.median);
    EXPECT_DOUBLE_EQ(figures->percentile95, c.percentile95);
  }
  // No values give no figures, rather than zeros that would read as measurements.
  EXPECT_FALSE(DurationFigures::of({}));
}

TEST(SwitchSummaryTest, CountsOnlyWhatEachRecordTells) {
  // A failed switch still paused the music, so its 3000 ms count towards the silence although it
  // adds no confirmation.
  SwitchRecord failed = switchWith(std::nullopt, 3000);
  failed.failure = "the hardware did not confirm";
  // Tracks that started without a switch count for their verdicts alone.
  SwitchRecord keptAsItWas = switchWith(std::nullopt, std::nullopt, false);
  keptAsItWas.reason = SwitchReason::noSwitch;
  SwitchRecord notYetWeighed = keptAsItWas;
  notYetWeighed.bitPerfect.reset();
  SwitchRecord stalled = switchWith(400, std::nullopt);  // the player never played again
  stalled.playedAgain = false;
  const SwitchSummary summary = SwitchSummary::of({
      switchWith(400, 500, true),
      switchWith(420, std::nullopt),  // a quiet switch: no silence
      switchWith(380, 700, false),
      failed,
      keptAsItWas,
      notYetWeighed,
      stalled,
  });
  // Seven records less the two with noSwitch. The failed and the stalled switch are among the
  // five.
  EXPECT_EQ(summary.switches, 5u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(summary.stalled, 1u);
  ASSERT_TRUE(summary.silence);
  // The silences are 500, 700 and 3000; the quiet and the stalled switch have none to add.
  EXPECT_EQ(summary.silence->count, 3u);
  EXPECT_DOUBLE_EQ(summary.silence->median, 700);
  ASSERT_TRUE(summary.confirmation);
  // The confirmations are 380, 400, 400 and 420: the stalled switch was confirmed, even though the
  // player stayed silent.
  EXPECT_EQ(summary.confirmation->count, 4u);
  EXPECT_DOUBLE_EQ(summary.confirmation->median, 400);
  // One true and two false, one of them from a track that needed no switch. Records without a
  // verdict stay out of the total, so the share is 1 of 3 and not 1 of 7.
  EXPECT_EQ(summary.verdictsKnown, 3u);
  EXPECT_EQ(summary.startedBitPerfect, 1u);
  EXPECT_EQ(summary.lines(),
            (std::vector<std::string>{
                "Switches: 5 (1 failed, 1 left the player stalled)",
                "Silence per switch: median 700 ms, 95th percentile 3000 ms (over 3)",
                "Confirmation: median 400 ms, 95th percentile 420 ms (over 4)",
                "Started bit-perfect: 1 of 3 tracks (33.3 %)"}));
}

// With nothing to divide by, the lines give a reason in words instead of a figure or a percentage.
TEST(SwitchSummaryTest, AnEmptyHistorySaysWhatIsNotKnown) {
  EXPECT_EQ(SwitchSummary::of({}).lines(),
            (std::vector<std::string>{
                "Switches: 0", "Silence per switch: none (no switch paused the music)",
                "Confirmation: none (no switch was confirmed)",
                "Started bit-perfect: not known (no verdict on a followed player's track)"}));
}

}  // namespace
}  // namespace quorvane
