/*
 * Runs splitGraphemeClusters over a table of texts, comparing the pieces it returns with those
 * expected. The cases cover code points that belong together, such as accents, emoji modifiers,
 * flag pairs, Hangul jamo and CR LF, and bytes that are not valid UTF-8. In every case the
 * expected pieces joined in order give back the text, so no byte may be dropped or replaced.
 */
#include "support/grapheme_clusters.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(GraphemeClustersTest, SplitsTextIntoTheCharactersAReaderSees) {
  const struct {
    const char* name;
    std::string text;
    // Regional indicators pair up from the left, so three of them give one flag and a single one.
    // Each byte of a broken sequence stands alone: "\xE6\x97!" gives three pieces, and a combining
    // mark after an invalid byte does not attach to it.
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
      {"odd regional indicator",
       "\U0001F1E9\U0001F1EA\U0001F1EB",
       {"\U0001F1E9\U0001F1EA", "\U0001F1EB"}},
      {"zero-width joiner between letters", "a\u200Db", {"a\u200D", "b"}},
      {"Hangul leading, vowel and trailing jamo",
       "\u1100\u1161\u11A8\u1100",
       {"\u1100\u1161\u11A8", "\u1100"}},
      {"Hangul syllable with trailing jamo", "\uAC00\u11A8\uAC00", {"\uAC00\u11A8", "\uAC00"}},
      {"Hangul syllable before a leading jamo", "\uAC00\u1100", {"\uAC00", "\u1100"}},
      {"spacing mark", "\u0915\u093F\u0915", {"\u0915\u093F", "\u0915"}},
      {"prepended number sign", "\u0600\u0661\u0662", {"\u0600\u0661", "\u0662"}},
      {"CR LF", "a\r\nb", {"a", "\r\n", "b"}},
      {"LF CR", "\n\r", {"\n", "\r"}},
      {"combining mark after a line break", "\n\u0301", {"\n", "\u0301"}},
      {"invalid bytes", "a\xFF\xC3", {"a", "\xFF", "\xC3"}},
      {"overlong slash", "\xC0\xAF/", {"\xC0", "\xAF", "/"}},
      {"overlong three-byte slash", "\xE0\x80\xAF", {"\xE0", "\x80", "\xAF"}},
      {"encoded surrogate", "\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}},
      {"three-byte sequence cut short", "a\xE6\x97", {"a", "\xE6", "\x97"}},
      {"four-byte sequence cut short", "\xF0\x9F\x91", {"\xF0", "\x9F", "\x91"}},
      {"broken sequence before punctuation", "\xE6\x97!", {"\xE6", "\x97", "!"}},
      {"mark after an invalid byte", "\xFF\u0301", {"\xFF", "\u0301"}},
      {"emoji after an invalid byte", "\xFF\U0001F44D\U0001F3FD", {"\xFF", "\U0001F44D\U0001F3FD"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, as many of these texts are unreadable in output.
    EXPECT_EQ(splitGraphemeClusters(c.text), c.characters) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
