#include "adapters/linux/mpris/mpris_track.hpp"

#include <gtest/gtest.h>

#include "adapters/linux/mpris/mpris_track_intake.hpp"
#include "runtime/manual_scheduler.hpp"
#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

MprisTrack tagged(const std::string& url, const std::string& title) {
  return MprisTrack{"/0", url, title, "Album", {"Artist", "Guest"}, 61'500'000};
}

/// What mpv sends first at a track change: the file's name as the title, nothing else.
MprisTrack placeholderOf(const MprisTrack& track) {
  MprisTrack first;
  first.trackId = track.trackId;
  first.url = track.url;
  first.title = track.url->substr(track.url->find_last_of('/') + 1);
  return first;
}

TEST(MprisTrackTest, TheUserInfoCarriesTheTagsAndAStableIdentityOfTheUrl) {
  const MprisTrack track = tagged("file:///music/a%20b.flac", "Song");
  const UserInfo info = track.userInfo(MprisPlaybackStatus::playing);
  EXPECT_EQ(info.at("Name"), UserInfoValue{std::string("Song")});
  EXPECT_EQ(info.at("Album"), UserInfoValue{std::string("Album")});
  EXPECT_EQ(info.at("Artist"), UserInfoValue{std::string("Artist")});  // the first
  EXPECT_EQ(info.at("Total Time"), UserInfoValue{std::int64_t{61'500}});
  EXPECT_EQ(info.at("Player State"), UserInfoValue{std::string("Playing")});
  // Fixed: the same on every run and machine, whatever the playlist position or the
  // spelling of the url.
  EXPECT_EQ(info.at("PersistentID"),
            UserInfoValue{static_cast<std::int64_t>(stableHash("file:///music/a b.flac"))});
  EXPECT_EQ(info.at("Location"), UserInfoValue{std::string("/music/a b.flac")});
  MprisTrack spelledOtherwise = track;
  spelledOtherwise.url = "file:///music/a b.flac";
  EXPECT_EQ(spelledOtherwise.identity(), track.identity());
  EXPECT_EQ(stableHash("a"), 0xAF63DC4C8601EC8CULL);
  MprisTrack elsewhere = track;
  elsewhere.trackId = "/7";
  EXPECT_EQ(elsewhere.identity(), track.identity());
  EXPECT_EQ(identityHex(0xAF63DC4C8601EC8CULL), "AF63DC4C8601EC8C");
  EXPECT_EQ(identityHex(1), "0000000000000001");
}

// Without a local file, the identity is what names the track: the url with the title (a
// station's songs differ), else the tags and the length together; never a position or a tab's
// id alone. Local files keep theirs, so that what was learnt of them stays.
TEST(MprisTrackTest, AnIdentityNamesTheTrackNotItsPlaceOrItsTab) {
  const MprisTrack web{"/org/chromium/MediaPlayer2/TrackList/TrackA",
                       std::nullopt,
                       "Song",
                       "Album",
                       {"Artist"},
                       200'400'000};
  const auto identityWith = [](MprisTrack track, auto change) {
    change(track);
    return track.identity();
  };
  const struct {
    const char* name = nullptr;
    std::optional<std::uint64_t> identity;
    bool sameAsTheWebTrack = false;
  } cases[] = {
      {"anotherTabsId", identityWith(web, [](MprisTrack& t) { t.trackId = "/Other"; }), true},
      {"theLengthToTheSecond",
       identityWith(web, [](MprisTrack& t) { t.lengthMicroseconds = 200'900'000; }), true},
      {"anotherLength", identityWith(web, [](MprisTrack& t) { t.lengthMicroseconds = 1; }), false},
      {"anotherArtist", identityWith(web, [](MprisTrack& t) { t.artists = {"Other"}; }), false},
      {"anotherAlbum", identityWith(web, [](MprisTrack& t) { t.album = "Other"; }), false},
      {"anotherTitle", identityWith(web, [](MprisTrack& t) { t.title = "Other"; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.identity);
    EXPECT_EQ(*c.identity == *web.identity(), c.sameAsTheWebTrack);
  }
  // A station: one url, one identity a song.
  const MprisTrack song{"/1", "https://radio.example/live", "First", {}, {}, {}};
  MprisTrack next = song;
  next.title = "Second";
  EXPECT_NE(song.identity(), next.identity());
  next.trackId = "/2";
  next.title = "First";
  EXPECT_EQ(song.identity(), next.identity());
  // A position or a tab alone names nothing; the interface's "no track" is none.
  EXPECT_EQ((MprisTrack{"/0", {}, {}, {}, {}, 1}.identity()), std::nullopt);
  EXPECT_FALSE(
      (MprisTrack{"/org/mpris/MediaPlayer2/TrackList/NoTrack", {}, "", {}, {}, {}}).namesATrack());
  EXPECT_FALSE((MprisTrack{"/3", {}, {}, {}, {""}, {}}.namesATrack()));
  // A local file: the identity of its path, as before.
  EXPECT_EQ(tagged("file:///m/a.flac", "A").identity(), fileIdentity("/m/a.flac"));
}

// Whatever a player sends, nothing breaks: missing and empty values are missing.
TEST(MprisTrackTest, MissingAndEmptyValuesAreLeftOut) {
  const struct {
    const char* name;
    MprisTrack track;
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing at all", MprisTrack{}, {"Player State", "Shared ID"}},
      {"an empty title and artist",
       MprisTrack{"/1", std::nullopt, "", "", {""}, std::nullopt},
       {"Player State", "Shared ID"}},  // a track id alone is no identity
      {"a stream",
       MprisTrack{std::nullopt, "https://radio.example/live", "T", std::nullopt, {}, std::nullopt},
       {"Player State", "PersistentID", "Name", "Shared ID"}},
      {"a negative length",
       MprisTrack{std::nullopt, std::nullopt, "T", std::nullopt, {}, -5},
       {"Player State", "PersistentID", "Name", "Shared ID"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserInfo info = c.track.userInfo(MprisPlaybackStatus::paused);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info) {
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    auto expected = c.keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
  }
}

// What is shared names the recording for every listener: the MusicBrainz recording the player
// names, else a Spotify track, else the tags with the length; a file's path never. Without
// any, the track is known on this machine only ("Shared ID" empty).
TEST(MprisTrackTest, TheSharedKeyNamesTheRecordingNeverThePath) {
  const MprisTrack mine = tagged("file:///home/ana/Music/a.flac", "Song");
  MprisTrack theirs = tagged("file:///home/ben/Audio/Other/a.flac", "song");
  theirs.trackId = "/9";
  ASSERT_TRUE(mine.sharedKey());
  EXPECT_EQ(mine.sharedKey(), theirs.sharedKey()) << "the same tagged file at another path";
  EXPECT_EQ(mine.sharedKey(), SharedTrackKey::ofTags({"Artist", "Guest"}, "Album", "Song",
                                                     std::chrono::milliseconds(61500)));
  EXPECT_EQ(mine.userInfo(MprisPlaybackStatus::playing).at(MusicApp::kSharedIdKey),
            UserInfoValue{*mine.sharedKey()});

  MprisTrack recorded = mine;
  recorded.musicBrainzTrackId = "4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51";
  EXPECT_EQ(recorded.sharedKey(), "mb-4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51");
  MprisTrack spotify = mine;
  spotify.trackId = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC";
  EXPECT_EQ(spotify.sharedKey(), "sp-4uLU6hMCjMI75M1A2tKUQC");

  MprisTrack untagged = mine;
  untagged.artists.clear();
  EXPECT_EQ(untagged.sharedKey(), std::nullopt);
  EXPECT_EQ(untagged.userInfo(MprisPlaybackStatus::playing).at(MusicApp::kSharedIdKey),
            UserInfoValue{std::string()});
}

TEST(MprisTrackTest, PlaceholdersAndLocalPaths) {
  const MprisTrack full = tagged("file:///music/My%20Song.flac", "My Song");
  EXPECT_FALSE(full.isPlaceholder());
  MprisTrack first = placeholderOf(full);
  EXPECT_TRUE(first.isPlaceholder());
  first.title = "My Song";  // the name without its extension, decoded
  EXPECT_TRUE(first.isPlaceholder());
  first.title = "Another title";  // a real title, no album or artist
  EXPECT_FALSE(first.isPlaceholder());
  first.title = "/music/My Song.flac";  // the whole path, as VLC names it first
  EXPECT_TRUE(first.isPlaceholder());

  const struct {
    std::string url;
    std::optional<std::string> path;
  } urls[] = {
      {"file:///music/My%20Song.flac", "/music/My Song.flac"},
      {"file://localhost/music/x.flac", "/music/x.flac"},
      {"file://server/music/x.flac", std::nullopt},
      {"https://radio.example/stream", std::nullopt},
      {"file:///bad%2", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///nul%00byte", std::nullopt},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.url);
    MprisTrack track;
    track.url = c.url;
    EXPECT_EQ(track.localPath(), c.path);
  }
}

class MprisTrackIntakeTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
  std::vector<UserInfo> sent;
  MprisTrackIntake intake{scheduler.main(), [this](const UserInfo& info) { sent.push_back(info); }};

  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& info : sent) {
      const auto name = info.find("Name");
      result.push_back(name == info.end() ? "-" : std::get<std::string>(name->second));
    }
    return result;
  }
};

TEST_F(MprisTrackIntakeTest, APlaceholderWaitsForTheTagsOfItsTrack) {
  const MprisTrack one = tagged("file:///m/one.flac", "One");
  intake.metadataChanged(placeholderOf(one));
  scheduler.advance(100ms);
  EXPECT_TRUE(sent.empty());
  intake.metadataChanged(one);  // the tags, 100 ms later
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
  intake.metadataChanged(one);  // the same again
  scheduler.advance(1s);
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
}

TEST_F(MprisTrackIntakeTest, APlaceholderWithoutTagsGoesOutWhenTheWindowEnds) {
  const MprisTrack bare = placeholderOf(tagged("file:///m/untagged.flac", "x"));
  intake.metadataChanged(bare);
  scheduler.advance(MprisTrackIntake::kRefinementWindow - 1ms);
  EXPECT_TRUE(sent.empty());
  scheduler.advance(1ms);
  EXPECT_EQ(names(), std::vector<std::string>{"untagged.flac"});
}

TEST_F(MprisTrackIntakeTest, ANewTrackReplacesAHeldOneAndLateTagsAreSentAgain) {
  const MprisTrack one = tagged("file:///m/one.flac", "One");
  const MprisTrack two = tagged("file:///m/two.flac", "Two");
  intake.metadataChanged(placeholderOf(one));
  intake.metadataChanged(placeholderOf(two));  // skipped on at once
  intake.metadataChanged(two);
  scheduler.advance(1s);  // the window of the first placeholder runs out to nothing
  EXPECT_EQ(names(), std::vector<std::string>{"Two"});

  MprisTrack retagged = two;
  retagged.album = "Deluxe Edition";
  intake.metadataChanged(retagged);
  intake.metadataChanged(placeholderOf(two));  // a placeholder of a track already sent
  EXPECT_EQ(names(), (std::vector<std::string>{"Two", "Two"}));
}

TEST_F(MprisTrackIntakeTest, AStatusAloneGoesOutOnItsOwnOrWithTheHeldTrack) {
  intake.statusChanged(MprisPlaybackStatus::playing);
  intake.statusChanged(MprisPlaybackStatus::playing);  // no change
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (UserInfo{{"Player State", std::string("Playing")}}));

  const MprisTrack one = tagged("file:///m/one.flac", "One");
  intake.metadataChanged(placeholderOf(one));
  intake.statusChanged(MprisPlaybackStatus::paused);
  intake.metadataChanged(one);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("Player State"), UserInfoValue{std::string("Paused")});

  intake.playerChanged();  // a new player instance: the same track counts as new
  intake.metadataChanged(one);
  EXPECT_EQ(sent.size(), 3u);
}

// Tags that arrive in pieces make one track, sent once they are all there; a piece that
// never comes lets the track go out when the window ends; a length that comes later is no
// new track.
TEST_F(MprisTrackIntakeTest, TagsInPiecesAreOneTrack) {
  MprisTrack piece{"/org/chromium/MediaPlayer2/TrackList/TrackA", {}, "Song", {}, {}, {}};
  intake.metadataChanged(piece);
  scheduler.advance(10ms);
  piece.artists = {"Artist"};
  intake.metadataChanged(piece);
  scheduler.advance(10ms);
  EXPECT_TRUE(sent.empty());
  piece.album = "Album";
  intake.metadataChanged(piece);
  EXPECT_EQ(names(), std::vector<std::string>{"Song"});
  piece.lengthMicroseconds = 180'000'000;
  intake.metadataChanged(piece);
  scheduler.advance(1s);
  EXPECT_EQ(names(), std::vector<std::string>{"Song"});

  MprisTrack video{"/org/chromium/MediaPlayer2/TrackList/TrackA", {}, "Video", {}, {"Channel"}, {}};
  intake.metadataChanged(video);  // no album will come
  scheduler.advance(MprisTrackIntake::kRefinementWindow);
  EXPECT_EQ(names(), (std::vector<std::string>{"Song", "Video"}));
}

// VLC names a track by its whole path first and sends the tags 310 ms later: one track.
TEST_F(MprisTrackIntakeTest, APathAsTitleWaitsForTheTags) {
  const MprisTrack tags = tagged("file:///m/one.flac", "One");
  MprisTrack first = tags;
  first.title = "/m/one.flac";
  first.album.reset();
  first.artists.clear();
  intake.metadataChanged(first);
  scheduler.advance(310ms);
  intake.metadataChanged(tags);
  scheduler.advance(1s);
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
}

TEST_F(MprisTrackIntakeTest, TheEndOfThePlaylistIsNoTrack) {
  const MprisTrack one = tagged("file:///m/one.flac", "One");
  intake.metadataChanged(one);
  intake.metadataChanged(MprisTrack{"/noplaylist", {}, {}, {}, {}, {}});
  scheduler.advance(1s);
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
  intake.metadataChanged(one);  // played again from the start: a change of track
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "One"}));
}

}  // namespace
}  // namespace quorvane
