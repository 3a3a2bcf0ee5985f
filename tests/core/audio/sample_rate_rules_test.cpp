/*
 * Checks the rules for rates and depths as plain functions, with no device or clock. Offered
 * ranges are expanded into a sorted list, and a list of that form is what the nearest rate is
 * picked from. The depth rule is separate: it weighs the current format, the formats on offer and
 * the policy, and answers with a depth to set or with none.
 */
#include "core/audio/sample_rate_rules.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/audio_fixture.hpp"

namespace quorvane {
namespace {

TEST(SampleRateRulesTest, SameRateMeansLessThanOneHertzApart) {
  EXPECT_TRUE(isSameRate(44100, 44100.4));
  EXPECT_TRUE(isSameRate(96000.5, 96000));
  // The limit itself is outside: exactly one hertz apart is a different rate.
  EXPECT_FALSE(isSameRate(96001, 96000));
  EXPECT_FALSE(isSameRate(44100, 48000));
}

TEST(SampleRateRulesTest, OfferedRangesExpandToSortedUniqueRates) {
  const std::vector<double> fromContinuousRange = {44100, 48000, 88200, 96000, 176400, 192000};
  // The range also contains 32000, which is not produced: only a single value brings it in, as
  // below, where 48000 appears three times but comes out once.
  EXPECT_EQ(expandOfferedRates(std::vector<AudioValueRange>{{8000, 192000}}), fromContinuousRange);
  // Single values are offered even off the standard list; continuous ranges only give
  // standard rates, ends included.
  EXPECT_EQ(expandOfferedRates(std::vector<AudioValueRange>{
                {96000, 96000}, {32000, 32000}, {44100, 48000}, {48000, 48000}}),
            (std::vector<double>{32000, 44100, 48000, 96000}));
  EXPECT_TRUE(expandOfferedRates({}).empty());
}

TEST(SampleRateRulesTest, NearestOfferedRatePrefersTheLowerOnATie) {
  // Requests beyond either end get the end itself: 192000 gives 96000, and 8000 gives 44100.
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

// Fields not set here stay zero. The float flag matters because 32 float bits must not pass for a
// 32-bit integer depth.
AudioStreamBasicDescription pcm(std::uint32_t bits, bool isFloat = false) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = 48000;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
  format.mBitsPerChannel = bits;
  return format;
}

// Integer formats only, one for each depth.
std::vector<AudioStreamRangedDescription> takes(std::initializer_list<std::uint32_t> depths) {
  std::vector<AudioStreamRangedDescription> formats;
  for (const std::uint32_t bits : depths) {
    formats.push_back({pcm(bits), {44100, 192000}});
  }
  return formats;
}

// Which depth a track's bits ask of the device, under each policy: none where the device
// serves the track as it runs or cannot take a depth that would.
TEST(SampleRateRulesTest, TheDepthToSetFollowsThePolicyAndWhatTheDeviceTakes) {
  using enum BitDepthChanges;
  const std::vector<AudioStreamRangedDescription> card = takes({16, 24, 32});
  const std::vector<AudioStreamRangedDescription> onlyFloat = {{pcm(32, true), {1, 384000}}};
  const std::vector<AudioStreamRangedDescription> says = {};
  // An empty current format means it could not be read, an empty list that the device does not say
  // what it takes. No expected depth means the device is left alone.
  const struct {
    const char* what;
    std::optional<AudioStreamBasicDescription> current;
    std::vector<AudioStreamRangedDescription> available;
    std::uint32_t wanted;
    BitDepthChanges changes;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"exact: already there", pcm(24), card, 24, exact, std::nullopt},
      {"exact: narrower asked", pcm(24), card, 16, exact, 16},
      {"exact: wider asked", pcm(16), card, 24, exact, 24},
      {"exact: a depth the device does not take", pcm(16), takes({16, 32}), 24, exact,
       std::nullopt},
      {"exact: the device does not say, so it is asked", pcm(16), says, 24, exact, 24},
      {"exact: unreadable, so it is asked", std::nullopt, says, 16, exact, 16},
      {"exact: a float is no 32-bit integer", pcm(32, true), card, 32, exact, 32},
      {"a fixed float sink takes no integer depth", pcm(32, true), onlyFloat, 16, exact,
       std::nullopt},
      {"widen: 16 bits on a 24-bit device", pcm(24), card, 16, widenOnly, std::nullopt},
      {"widen: 24 bits on a 32-bit device", pcm(32), card, 24, widenOnly, std::nullopt},
      {"widen: 24 bits on a 16-bit device", pcm(16), card, 24, widenOnly, 24},
      {"widen: the narrowest wider depth where the track's is not offered", pcm(16),
       takes({16, 32}), 24, widenOnly, 32},
      {"widen: nothing wide enough", pcm(16), takes({16}), 24, widenOnly, std::nullopt},
      {"widen: a float device gets an integer depth", pcm(32, true), card, 16, widenOnly, 16},
      {"no depth known for the track", pcm(16), card, 0, exact, std::nullopt},
  };
  for (const auto& c : cases) {
    // For 24 bits on a device taking 16 and 32, the exact policy sets nothing, while widening
    // picks 32, the narrowest depth that holds the track. A track depth of zero asks for nothing.
    EXPECT_EQ(depthToSet(c.current, c.available, c.wanted, c.changes), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorvane
