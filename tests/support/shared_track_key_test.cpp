/*
 * Checks how SharedTrackKey turns what is known of a track into an optional text key, and which
 * texts it accepts as one. The key's prefix tells its source: "mt-" and "mb-" for MusicBrainz ids,
 * "sp-" for Spotify ids, "tg-" for tags. The first test calls the maker for each source directly,
 * the next two pass a whole TrackNaming to `of`, and the last gives isSharedKey texts it must
 * refuse. The tests share nothing but two constant ids, so they can run in any order.
 */
#include "support/shared_track_key.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using std::chrono::milliseconds;

constexpr const char* kRelease = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Lower case on purpose: the recording case below passes the same id in capitals and expects this
// spelling back, so the case of an id must not split a track into two keys.
constexpr const char* kRecording = "4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51";

TEST(SharedTrackKeyTest, EachKindHasItsShapeAndNothingElsePasses) {
  const struct {
    const char* name = "";
    // Empty when the source is unusable; a refused id or tag gives no key rather than a malformed
    // one.
    std::optional<std::string> key;
    std::optional<std::string> expected;
  } cases[] = {
      {"release track", SharedTrackKey::ofMusicBrainzReleaseTrack(kRelease),
       std::string("mt-") + kRelease},
      {"recording", SharedTrackKey::ofMusicBrainzRecording("4D6F2B1A-0C3E-4C9B-9E0A-3E5D8C7B6A51"),
       std::string("mb-") + kRecording},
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
      {"tags without artist", SharedTrackKey::ofTags({}, "Album", "Title", milliseconds(200'000)),
       std::nullopt},
      {"tags with empty artists",
       SharedTrackKey::ofTags({" ", ";"}, "Album", "Title", milliseconds(200'000)), std::nullopt},
      {"tags without title",
       SharedTrackKey::ofTags({"Artist"}, "Album", " ", milliseconds(200'000)), std::nullopt},
      {"tags without length", SharedTrackKey::ofTags({"Artist"}, "Album", "Title", milliseconds(0)),
       std::nullopt},
      {"tags that are no UTF-8",
       SharedTrackKey::ofTags({"Art\xffist"}, "Album", "Title", milliseconds(200'000)),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key, c.expected);
    // Refused cases hold no key to look into. For the others, what a maker returns must also pass
    // the check applied to keys in general.
    if (c.key) {
      EXPECT_TRUE(SharedTrackKey::isSharedKey(*c.key));
      EXPECT_LE(c.key->size(), SharedTrackKey::kLongest);
    }
  }
}

// Two listeners' copies of one track, named as their players and tags name it, give one key;
// another track gives another.
TEST(SharedTrackKeyTest, OneTrackNamedTheWaysPlayersNameItHasOneKey) {
  const TrackNaming reference{.artists = {"Éva Kő", "Ana Voss"},
                              .album = "Night Roads",
                              .title = "Blue Hour",
                              .length = milliseconds(216'000)};
  const auto key = SharedTrackKey::of(reference);
  // Stops the test here, since the lines below dereference the key.
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->starts_with("tg-"));
  // Each case changes its own copy of the reference, so a row differs from it only in what its
  // lambda sets and no change carries over to the next row.
  const auto with = [&reference](auto change) {
    TrackNaming naming = reference;
    change(naming);
    return SharedTrackKey::of(naming);
  };
  const struct {
    const char* name = "";
    std::optional<std::string> key;
    bool same = false;
  } cases[] = {
      {"case and spacing", with([](TrackNaming& n) {
         n.album = "  night\tROADS ";
         n.title = "Blue  Hour\n";
       }),
       true},
      // "É" as one code point and as "E" with a combining acute accent (NFD).
      {"NFD spelling", with([](TrackNaming& n) {
         // Only the "É" is decomposed; "\xc5\x91" is "ő" as one code point. A hex escape takes in
         // every hex digit after it, so "\x81" ends here only because "v" is not one.
         n.artists = {"E\xcc\x81va K\xc5\x91", "Ana Voss"};
       }),
       true},
      {"É and é", with([](TrackNaming& n) {
         // The capitals are swapped on accented letters too, so folding only ASCII case would fail
         // this row.
         n.artists = {"éVA KŐ", "ana voss"};
       }),
       true},
      {"no-break and wide spaces",
       with([](TrackNaming& n) { n.title = "Blue\xc2\xa0\xe2\x80\x83Hour"; }), true},
      // One file: TagLib lists its two ARTIST fields, mpv (through ffmpeg) joins them with ";".
      {"the joined artist of the same file",
       with([](TrackNaming& n) { n.artists = {"Éva Kő;Ana Voss"}; }), true},
      {"the joined artist with spaces",
       with([](TrackNaming& n) { n.artists = {"Éva Kő ; Ana Voss"}; }), true},
      {"215.99 s", with([](TrackNaming& n) { n.length = milliseconds(215'990); }), true},
      {"216.01 s", with([](TrackNaming& n) { n.length = milliseconds(216'010); }), true},
      {"216.49 s", with([](TrackNaming& n) { n.length = milliseconds(216'490); }), true},
      {"a local path and ids of the player",
       with([](TrackNaming& n) { n.playerTrackId = "/org/mpris/MediaPlayer2/Track/7"; }), true},
      {"the artists in another order", with([](TrackNaming& n) {
         n.artists = {"Ana Voss", "Éva Kő"};
       }),
       false},
      {"one artist of the two", with([](TrackNaming& n) { n.artists = {"Éva Kő"}; }), false},
      {"another album", with([](TrackNaming& n) { n.album = "Live"; }), false},
      {"a second longer", with([](TrackNaming& n) { n.length = milliseconds(217'000); }), false},
      {"the album's words in the title", with([](TrackNaming& n) {
         n.album = "";
         n.title = "Night Roads Blue Hour";
       }),
       false},
      {"fields run into each other", with([](TrackNaming& n) {
         // Joined by spaces, album and title read "Night Roads Blue Hour" here as in the
         // reference, so the key must keep the border between the fields.
         n.album = "Night";
         n.title = "Roads Blue Hour";
       }),
       false},
  };
  // The lengths show rounding to the nearest second: 215'990 ms and 216'490 ms both count as 216
  // s, where cutting off would make the first 215 and rounding up would make the second 217.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.key);
    EXPECT_EQ(*c.key == *key, c.same) << *c.key << " against " << *key;
  }
}

// An edition's track names it before the recording, which a CD and a hi-res edition share;
// either names it before its tags.
TEST(SharedTrackKeyTest, TheEditionsTrackComesBeforeTheRecordingAndTheTags) {
  const TrackNaming tags{
      .artists = {"Ana Voss"}, .album = "Night Roads", .title = "Blue", .length = milliseconds(1)};
  TrackNaming cd = tags;
  // A usable length lets the tags give a key as well, so the ids have a rival to win against.
  cd.length = milliseconds(200'000);
  cd.musicBrainzRecordingId = kRecording;
  TrackNaming hiRes = cd;
  cd.musicBrainzReleaseTrackId = kRelease;
  // Differs from kRelease in the first group only, while both editions keep the same recording id.
  hiRes.musicBrainzReleaseTrackId = "ffffffff-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_EQ(SharedTrackKey::of(cd), std::string("mt-") + kRelease);
  EXPECT_EQ(SharedTrackKey::of(hiRes), "mt-ffffffff-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  TrackNaming recordingOnly = cd;
  // A malformed id is passed over and the next source is tried; it does not leave the track
  // without a key.
  recordingOnly.musicBrainzReleaseTrackId = "not an id";
  EXPECT_EQ(SharedTrackKey::of(recordingOnly), std::string("mb-") + kRecording);
  // The 1 ms length kept from `tags` rules out a tag key, so this one can come only from the
  // player's id.
  TrackNaming spotify = tags;
  spotify.playerTrackId = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC";
  EXPECT_EQ(SharedTrackKey::of(spotify), "sp-4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(SharedTrackKey::of(tags), std::nullopt) << "a length under half a second";
}

// Several entries are near misses: 17 hex digits after "tg-", capitals in place of lower case, a
// well-formed UUID behind the unknown prefix "mx-", and a Spotify id of the right 22 characters
// whose last is "/".
TEST(SharedTrackKeyTest, LocalKeysAreNoSharedKeys) {
  for (const char* key : {"", "-6917529027641081856", "42", "Title|Artist|Album", "tg-",
                          "tg-0123456789ABCDEF", "tg-0123456789abcdef0", "mb-not-a-uuid",
                          "mt-not-a-uuid", "mx-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                          "sp-4uLU6hMCjMI75M1A2tKUQ/", "file:///home/a/b.flac"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(SharedTrackKey::isSharedKey(key));
  }
}

}  // namespace
}  // namespace quorvane
