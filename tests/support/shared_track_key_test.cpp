#include "support/shared_track_key.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SharedTrackKeyTest, EachKindHasItsShapeAndNothingElsePasses) {
  const struct {
    const char* name = "";
    std::optional<std::string> key;
    std::optional<std::string> expected;
  } cases[] = {
      {"recording", SharedTrackKey::ofMusicBrainzRecording("4D6F2B1A-0C3E-4C9B-9E0A-3E5D8C7B6A51"),
       "mb-4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51"},
      {"recording, not a uuid", SharedTrackKey::ofMusicBrainzRecording("4d6f2b1a0c3e4c9b9e0a3e5d"),
       std::nullopt},
      {"recording, empty", SharedTrackKey::ofMusicBrainzRecording(""), std::nullopt},
      {"spotify", SharedTrackKey::ofSpotifyTrackId("/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC"),
       "sp-4uLU6hMCjMI75M1A2tKUQC"},
      {"spotify, an ad", SharedTrackKey::ofSpotifyTrackId("/com/spotify/ad/4uLU6hMCjMI75M1A2tKUQC"),
       std::nullopt},
      {"spotify, short", SharedTrackKey::ofSpotifyTrackId("/com/spotify/track/4uLU6h"),
       std::nullopt},
      {"a playlist position", SharedTrackKey::ofSpotifyTrackId("/0"), std::nullopt},
      {"tags without artist", SharedTrackKey::ofTags("", "Album", "Title", 200), std::nullopt},
      {"tags without title", SharedTrackKey::ofTags("Artist", "Album", " ", 200), std::nullopt},
      {"tags without length", SharedTrackKey::ofTags("Artist", "Album", "Title", 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key, c.expected);
    if (c.key) {
      EXPECT_TRUE(SharedTrackKey::isSharedKey(*c.key));
      EXPECT_LE(c.key->size(), SharedTrackKey::kLongest);
    }
  }
}

// Two listeners' copies of a track, tagged alike but for case and spacing, share one key;
// another album, title or length is another track.
TEST(SharedTrackKeyTest, TagsThatDifferOnlyInCaseAndSpacingNameOneTrack) {
  const auto key = SharedTrackKey::ofTags("Ana Voss", "Night Roads", "Blue Hour", 245);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->starts_with("tg-"));
  EXPECT_TRUE(SharedTrackKey::isSharedKey(*key));
  EXPECT_EQ(SharedTrackKey::ofTags("  ana  VOSS ", "night\troads", "Blue  Hour ", 245), key);
  EXPECT_NE(SharedTrackKey::ofTags("Ana Voss", "Live", "Blue Hour", 245), key);
  EXPECT_NE(SharedTrackKey::ofTags("Ana Voss", "Night Roads", "Blue Hour", 246), key);
  EXPECT_NE(SharedTrackKey::ofTags("Ana Voss", "", "Night Roads Blue Hour", 245), key);
  // The fields cannot run into each other.
  EXPECT_NE(SharedTrackKey::ofTags("A\x1f"
                                   "B",
                                   "C", "D", 1),
            SharedTrackKey::ofTags("A",
                                   "B\x1f"
                                   "C",
                                   "D", 1));
}

TEST(SharedTrackKeyTest, LocalKeysAreNoSharedKeys) {
  for (const char* key : {"", "-6917529027641081856", "42", "Title|Artist|Album", "tg-",
                          "tg-0123456789ABCDEF", "tg-0123456789abcdef0", "mb-not-a-uuid",
                          "sp-4uLU6hMCjMI75M1A2tKUQ/", "file:///home/a/b.flac"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(SharedTrackKey::isSharedKey(key));
  }
}

}  // namespace
}  // namespace quorvane
