/*
 * Checks when two sample rates count as the same, how offered ranges become a list of rates, and
 * which offered rate answers a request.
 */
#include "audio/sample_rate_rules.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "fixtures/audio_fixture.hpp"

namespace quorvane {
namespace {

TEST(SampleRateRulesTest, SameRateMeansLessThanOneHertzApart) {
  EXPECT_TRUE(isSameRate(44100, 44100.4));
  EXPECT_TRUE(isSameRate(96000.5, 96000));
  // Exactly 1 Hz apart is already a different rate.
  EXPECT_FALSE(isSameRate(96001, 96000));
  EXPECT_FALSE(isSameRate(44100, 48000));
}

TEST(SampleRateRulesTest, OfferedRangesExpandToSortedUniqueRates) {
  const std::vector<double> fromContinuousRange = {44100, 48000, 88200, 96000, 176400, 192000};
  EXPECT_EQ(expandOfferedRates(std::vector<AudioValueRange>{{8000, 192000}}), fromContinuousRange);
  // Single values are offered even off the standard list; continuous ranges only give
  // standard rates, ends included.
  EXPECT_EQ(expandOfferedRates(std::vector<AudioValueRange>{
                {96000, 96000}, {32000, 32000}, {44100, 48000}, {48000, 48000}}),
            (std::vector<double>{32000, 44100, 48000, 96000}));
  EXPECT_TRUE(expandOfferedRates({}).empty());
}

TEST(SampleRateRulesTest, NearestOfferedRatePrefersTheLowerOnATie) {
  // 88200 is 7800 Hz from 96000 but 40200 Hz from 48000, so it goes up. 46050 is 1950 Hz from both
  // neighbours and goes down. Requests outside the list get its nearest end; with nothing offered,
  // the request comes back unchanged.
  const struct {
    std::vector<double> offered;
    double requested;
    double expected;
  } cases[] = {
      {{44100, 48000, 96000}, 88200, 96000},
      {{44100, 48000}, 46050, 44100},
      {{44100, 48000, 96000}, 192000, 96000},
      {{44100, 48000, 96000}, 8000, 44100},
      {{}, 50000, 50000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestOfferedRate(c.offered, c.requested), c.expected) << c.requested;
  }
}

}  // namespace
}  // namespace quorvane
