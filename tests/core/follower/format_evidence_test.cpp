#include "core/follower/format_evidence.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Format = AudioFormatCache::Format;

constexpr Format kCd{44100, 16};
constexpr Format kHires{96000, 24};
constexpr Format kStudio{192000, 24};

// One order of evidence: what this machine saw of the track before what it guessed, and the
// shared database last of all.
TEST(FormatEvidenceTest, TheStrongestEvidenceDecides) {
  const struct {
    const char* name = nullptr;
    TrackEvidence evidence;
    std::optional<Evidence> expected;
  } cases[] = {
      {"nothing known", {}, std::nullopt},
      {"the header over a learnt format it contradicts",
       {.fileHeader = kHires, .verified = kCd, .streamChange = {}, .album = {}, .sharedHint = {}},
       Evidence{EvidenceSource::fileHeader, kHires}},
      {"a learnt format over the stream",
       {.fileHeader = {},
        .verified = kCd,
        .streamChange = Format{96000, 0},
        .album = {},
        .sharedHint = {}},
       Evidence{EvidenceSource::verified, kCd}},
      {"the stream over the album",
       {.fileHeader = {},
        .verified = {},
        .streamChange = Format{96000, 0},
        .album = kCd,
        .sharedHint = {}},
       Evidence{EvidenceSource::streamChange, Format{96000, 0}}},
      {"the album over the shared hint",
       {.fileHeader = {}, .verified = {}, .streamChange = {}, .album = kCd, .sharedHint = kStudio},
       Evidence{EvidenceSource::album, kCd}},
      {"the shared hint alone",
       {.fileHeader = {}, .verified = {}, .streamChange = {}, .album = {}, .sharedHint = kStudio},
       Evidence{EvidenceSource::sharedHint, kStudio}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strongestEvidence(c.evidence), c.expected);
  }
}

// Evidence heard after the device was set replaces what it was set for only where it is
// stronger and says another format; a rate alone (the stream's) compares by rate.
TEST(FormatEvidenceTest, OnlyStrongerEvidenceThatSaysAnotherFormatSupersedes) {
  const Evidence stream96{EvidenceSource::streamChange, {96000, 0}};
  const struct {
    const char* name = nullptr;
    Evidence later;
    Evidence decided;
    bool supersedes = false;
  } cases[] = {
      {"the stream against a wrong hint", stream96, {EvidenceSource::sharedHint, kStudio}, true},
      {"the stream against a wrong guess", stream96, {EvidenceSource::album, kCd}, true},
      {"the stream agreeing with the hint's rate",
       stream96,
       {EvidenceSource::sharedHint, kHires},
       false},
      {"the stream against a learnt format", stream96, {EvidenceSource::verified, kCd}, false},
      {"the stream against the header", stream96, {EvidenceSource::fileHeader, kCd}, false},
      {"a learnt depth against the album's",
       {EvidenceSource::verified, {96000, 16}},
       {EvidenceSource::album, kHires},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(supersedes(c.later, c.decided), c.supersedes);
  }
}

}  // namespace
}  // namespace quorvane
