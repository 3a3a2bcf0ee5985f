/*
 * Checks how track keys are built from the metadata or identifiers a track comes with. An id is
 * used as it is, with title, artist and album joined by bars as the fallback, while hexadecimal
 * ids are converted to decimal text. Input that cannot name a track gives no key.
 */
#include "core/formats/track_key.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Text = std::optional<std::string>;

TEST(TrackKeyTest, MusicTracksUseTheirIdElseTitleArtistAndAlbum) {
  const struct {
    Text id, title, artist, album;
    Text expected;
  } cases[] = {
      {"8123456789", "Song", "Artist", "Album", "8123456789"},
      {"", "Song", "Artist", std::nullopt, "Song|Artist|"},
      {std::nullopt, "Song", std::nullopt, "Album", "Song||Album"},
      {std::nullopt, "Song", "", "", "Song||"},
      {"", "", "Artist", "Album", std::nullopt},
      {std::nullopt, std::nullopt, "Artist", "Album", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrackKey::ofMusicTrack(c.id, c.title, c.artist, c.album), c.expected)
        << c.title.value_or("(no title)");
  }
}

TEST(TrackKeyTest, NextTrackHexIdsBecomeSignedDecimal) {
  const struct {
    std::string_view hex;
    // The digits form a 64-bit pattern read as two's complement, so FFFFFFFFFFFFFFFF is -1.
    // Leading zeros do not count towards the size, but a value of 2^64 is refused.
    Text expected;
  } cases[] = {
      {"1A2B", "6699"},
      {"1a2b", "6699"},
      {"7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {"8000000000000000", "-9223372036854775808"},
      {"FFFFFFFFFFFFFFFF", "-1"},
      {"00A1B2C3D4E5F607", "45514025410622983"},
      {"F000000000000001", "-1152921504606846975"},
      {"+1A2B", "6699"},
      {"00000000000000001A2B", "6699"},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"10000000000000000", std::nullopt},
      {"0x1A", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"G1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrackKey::ofNextTrack(c.hex), c.expected) << c.hex;
  }
}

TEST(TrackKeyTest, KeysCompareExactly) {
  EXPECT_NE(TrackKey::ofMusicTrack(std::nullopt, "Song", "A", "B"),
            TrackKey::ofMusicTrack(std::nullopt, "song", "A", "B"));
  EXPECT_EQ(TrackKey::ofSong("i.abc123"), "i.abc123");
}

}  // namespace
}  // namespace quorvane
