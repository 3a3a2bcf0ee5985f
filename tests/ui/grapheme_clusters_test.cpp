/*
 * Checks that text is cut where a reader sees character boundaries, not at bytes or code points.
 * Accents, skin tones and joined emoji stay with their base, and regional indicators pair up into
 * flags.
 */
#include "ui/grapheme_clusters.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(GraphemeClustersTest, SplitsTextIntoTheCharactersAReaderSees) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> characters;
  } cases[] = {
      {"ascii", "Ab c", {"A", "b", " ", "c"}},
      {"two-byte letters", "S\u00F8r", {"S", "\u00F8", "r"}},
      {"combining accent", "e\u0301x", {"e\u0301", "x"}},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},
      {"joined family", "\U0001F469\u200D\U0001F467.", {"\U0001F469\u200D\U0001F467", "."}},
      {"two flags",
       "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
       {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
      {"invalid bytes", "a\xFF\xC3", {"a", "\xFF", "\xC3"}},
      {"empty", "", {}},
  };
  // Four regional indicators give two flags, not one cluster. Invalid bytes each stand alone, so
  // \xFF\xC3 gives two entries, and empty text gives an empty list.
  for (const auto& c : cases) {
    EXPECT_EQ(splitGraphemeClusters(c.text), c.characters) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
