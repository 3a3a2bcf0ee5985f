/*
 * Checks the quick reader that takes the cache's stored text only in the exact form the cache
 * writes. Text in that form gives a list of entries in their order; anything else gives no list at
 * all, even when it is valid JSON, and is left to the general reader. The strictness matters
 * because accepting an odd text could make the two readers disagree.
 */
#include "core/formats/canonical_cache_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The second entry has a key outside ASCII, a rate with a fraction and a negative date with an
// exponent.
TEST(CanonicalCacheReaderTest, ReadsTheFormTheCacheWrites) {
  const std::string text =
      R"({"Song|Artist|Album":{"sampleRate":44100,"bitDepth":16,"learnedAt":788918400.25},)"
      R"("Café|Ωmega|アルバム":{"sampleRate":88200.5,"bitDepth":24,"learnedAt":-1.5e-07}})";
  const auto members = CanonicalCacheReader::read(text);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2U);
  EXPECT_EQ((*members)[0].key, "Song|Artist|Album");
  EXPECT_EQ((*members)[0].sampleRate, 44100);
  EXPECT_EQ((*members)[0].bitDepth, 16);
  EXPECT_EQ((*members)[0].learnedAt, 788918400.25);
  // The text is the entry's own bytes, key included, without the braces of the whole or the comma
  // after it, so it can be written out again unchanged.
  EXPECT_EQ((*members)[0].text,
            R"("Song|Artist|Album":{"sampleRate":44100,"bitDepth":16,"learnedAt":788918400.25})");
  EXPECT_EQ((*members)[1].key, "Café|Ωmega|アルバム");
  EXPECT_EQ((*members)[1].sampleRate, 88200.5);
  EXPECT_EQ((*members)[1].learnedAt, -1.5e-07);
  // An empty object is in the right form: it gives an empty list, which is not the same as no
  // list.
  EXPECT_EQ(CanonicalCacheReader::read("{}")->size(), 0U);
}

TEST(CanonicalCacheReaderTest, LeavesEverythingElseToTheGeneralReader) {
  // Is in the right form itself, so in the cases that use it the fault lies in the key or in what
  // stands around it.
  const std::string member = R"({"sampleRate":44100,"bitDepth":16,"learnedAt":1})";
  // Some cases are valid JSON with another spelling, such as 44100.0, a space or members in
  // another order. Others are no JSON, such as 016, inf or a plus sign. The reader need not tell
  // these apart: it refuses both.
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"whitespace", R"({ "k": {"sampleRate":44100,"bitDepth":16,"learnedAt":1}})"},
      {"trailing text", R"({"k":)" + member + "} "},
      {"a second value", R"({"k":)" + member + "}{}"},
      {"trailing comma", R"({"k":)" + member + ",}"},
      {"unclosed", R"({"k":)" + member},
      {"an escape in the key", R"({"a\"b":)" + member + "}"},
      {"a control character in the key", "{\"a\tb\":" + member + "}"},
      {"invalid UTF-8", "{\"a\xC3\":" + member + "}"},
      {"an overlong form", "{\"\xC0\xAF\":" + member + "}"},
      {"a surrogate", "{\"\xED\xA0\x80\":" + member + "}"},
      {"past U+10FFFF", "{\"\xF4\x90\x80\x80\":" + member + "}"},
      {"members reordered", R"({"k":{"bitDepth":16,"sampleRate":44100,"learnedAt":1}})"},
      {"an extra member", R"({"k":{"sampleRate":44100,"bitDepth":16,"learnedAt":1,"x":0}})"},
      {"a rate not in its shortest form",
       R"({"k":{"sampleRate":44100.0,"bitDepth":16,"learnedAt":1}})"},
      {"a depth with a fraction", R"({"k":{"sampleRate":44100,"bitDepth":16.0,"learnedAt":1}})"},
      {"a depth with a leading zero", R"({"k":{"sampleRate":44100,"bitDepth":016,"learnedAt":1}})"},
      {"a negative depth", R"({"k":{"sampleRate":44100,"bitDepth":-16,"learnedAt":1}})"},
      {"a number JSON does not know", R"({"k":{"sampleRate":inf,"bitDepth":16,"learnedAt":1}})"},
      {"a plus sign", R"({"k":{"sampleRate":+44100,"bitDepth":16,"learnedAt":1}})"},
      {"a string for a number", R"({"k":{"sampleRate":"44100","bitDepth":16,"learnedAt":1}})"},
      {"not an object", R"(["k"])"},
  };
  for (const auto& testCase : cases) {
    // One bad spot refuses the whole text; no part of the entries is returned.
    EXPECT_FALSE(CanonicalCacheReader::read(testCase.text)) << testCase.why;
  }
}

}  // namespace
}  // namespace quorvane
