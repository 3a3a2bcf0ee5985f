#include "adapters/linux/mpris/mpris_track.hpp"

#include <gtest/gtest.h>

#include "adapters/linux/mpris/mpris_track_intake.hpp"
#include "runtime/manual_scheduler.hpp"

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

// Whatever a player sends, nothing breaks: missing and empty values are missing.
TEST(MprisTrackTest, MissingAndEmptyValuesAreLeftOut) {
  const struct {
    const char* name;
    MprisTrack track;
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing at all", MprisTrack{}, {"Player State"}},
      {"an empty title and artist",
       MprisTrack{"/1", std::nullopt, "", "", {""}, std::nullopt},
       {"Player State", "PersistentID"}},  // of the track id
      {"a stream",
       MprisTrack{std::nullopt, "https://radio.example/live", "T", std::nullopt, {}, std::nullopt},
       {"Player State", "PersistentID", "Name"}},
      {"a negative length",
       MprisTrack{std::nullopt, std::nullopt, "T", std::nullopt, {}, -5},
       {"Player State", "PersistentID", "Name"}},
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

TEST(MprisTrackTest, PlaceholdersAndLocalPaths) {
  const MprisTrack full = tagged("file:///music/My%20Song.flac", "My Song");
  EXPECT_FALSE(full.isPlaceholder());
  MprisTrack first = placeholderOf(full);
  EXPECT_TRUE(first.isPlaceholder());
  first.title = "My Song";  // the name without its extension, decoded
  EXPECT_TRUE(first.isPlaceholder());
  first.title = "Another title";  // a real title, no album or artist
  EXPECT_FALSE(first.isPlaceholder());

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
