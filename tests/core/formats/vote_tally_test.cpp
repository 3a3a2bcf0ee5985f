/*
 * Checks a tally of votes per format, from the code that names a format to the document fields the
 * tally is stored as. A move takes an optional old vote and a new one and returns a changed tally,
 * or nothing if the move is not allowed, so the tests chain the results.
 */
#include "core/formats/vote_tally.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(VoteTallyTest, AFormatsCodeSortsAsItsQuality) {
  const struct {
    double rate = 0;
    std::int64_t depth = 0;
    std::optional<std::string> code;
  } cases[] = {
      {44100, 16, "044100-16"},  {768000, 32, "768000-32"},  {8000, 8, "008000-08"},
      {96000, 0, "096000-00"},   {96001, 24, std::nullopt},  {96000, 7, std::nullopt},
      {96000, 33, std::nullopt}, {-44100, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoteTally::codeOf(c.rate, c.depth), c.code) << c.rate << "/" << c.depth;
  }
  // Zero padding to six and two digits makes text order match numeric order: "192000-16" is above
  // "096000-32" because 1 follows 0, and the depth matters only at equal rates.
  EXPECT_GT(*VoteTally::codeOf(192000, 16), *VoteTally::codeOf(96000, 32));
  EXPECT_GT(*VoteTally::codeOf(96000, 24), *VoteTally::codeOf(96000, 16));
  EXPECT_GT(*VoteTally::codeOf(96000, 16), *VoteTally::codeOf(96000, 0));
}

TEST(VoteTallyTest, MovesOneVoteAndRanksMostVotesFirstHigherAmongEquals) {
  // No old vote means that a vote is added, so these three moves leave 44.1 kHz with two votes and
  // 96 kHz with one.
  auto tally = VoteTally::of(std::nullopt).moved(std::nullopt, "044100-16");
  ASSERT_TRUE(tally);
  tally = tally->moved(std::nullopt, "096000-24");
  tally = tally->moved(std::nullopt, "044100-16");
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->ranking(), (std::vector<std::string>{"044100-16", "096000-24"}));
  // A listener that held 44.1 kHz moves to 96 kHz: now equal, the higher first.
  tally = tally->moved("044100-16", "096000-24");
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->ranking(), (std::vector<std::string>{"096000-24", "044100-16"}));
  EXPECT_EQ(tally->votesFor("096000-24"), 2);
  // The last vote of a format taken away leaves no zero behind.
  tally = tally->moved("044100-16", "096000-24");
  EXPECT_EQ(tally->ranking(), (std::vector<std::string>{"096000-24"}));
  // The rate and depth come from the first format in the ranking, and the report count is the sum
  // of the votes, here 3.
  const DocumentFields fields = tally->toFields();
  EXPECT_EQ(fields.at("sampleRate"), DocumentValue(96000.0));
  EXPECT_EQ(fields.at("bitDepth"), DocumentValue(std::int64_t{24}));
  EXPECT_EQ(fields.at("reportCount"), DocumentValue(std::int64_t{3}));
  EXPECT_EQ(fields.at("counts"), DocumentValue(DocumentCounts{{"096000-24", 3}}));
  EXPECT_EQ(fields.at("ranking"), DocumentValue(DocumentTexts{"096000-24"}));
  EXPECT_TRUE(std::holds_alternative<RequestTime>(fields.at("updatedAt")));
}

TEST(VoteTallyTest, WhatIsNoMove) {
  const auto tally = VoteTally::of(DocumentFields{{"counts", DocumentCounts{{"044100-16", 1}}}});
  EXPECT_FALSE(tally.moved("044100-16", "044100-16")) << "the same vote again";
  EXPECT_FALSE(tally.moved("096000-24", "044100-16")) << "a vote the tally does not count";
  EXPECT_FALSE(tally.moved(std::nullopt, "96000-24")) << "no code";
  auto full = tally;
  // Seven new formats join the one already counted and fill the tally to its limit of eight.
  for (const double rate : {48000, 88200, 96000, 176400, 192000, 352800, 384000}) {
    full = *full.moved(std::nullopt, *VoteTally::codeOf(rate, 24));
  }
  EXPECT_EQ(full.ranking().size(), VoteTally::kMostFormats);
  EXPECT_FALSE(full.moved(std::nullopt, "768000-32")) << "a ninth format";
  EXPECT_TRUE(full.moved(std::nullopt, "044100-16")) << "one of the eight";
  // Taking away the only vote for 48 kHz removes that format, which makes room for the new one.
  EXPECT_TRUE(full.moved("048000-24", "768000-32")) << "its only vote moved to a new one";
}

TEST(VoteTallyTest, ADocumentOfTheEarlierShapeIsOneVoteForItsFormat) {
  const auto earlier = VoteTally::of(DocumentFields{
      {"sampleRate", 96000.0}, {"bitDepth", std::int64_t{24}}, {"reportCount", std::int64_t{50}}});
  // The 50 reports are not carried over as votes; the format starts with one.
  EXPECT_EQ(earlier.votesFor("096000-24"), 1);
  // Counts of the wrong type give an empty tally, without falling back to the rate and depth
  // beside them.
  EXPECT_TRUE(VoteTally::of(DocumentFields{{"sampleRate", 96000.0},
                                           {"bitDepth", std::int64_t{24}},
                                           {"counts", std::string("many")}})
                  .empty());
}

}  // namespace
}  // namespace quorvane
