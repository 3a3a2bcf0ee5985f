/*
 * Checks when a format found for the next track may go to the device, and how that format is found
 * while another track still plays. The table test covers the decision alone. The fixture tests
 * call prefetch or seedFromAlbum on a fake player, run the scheduler until idle, and then read
 * what the ready callback appended to a vector, along with the cache or the hints that were filled
 * on the way.
 */
#include "core/follower/next_track_preparation.hpp"

#include <gtest/gtest.h>

#include "core/formats/track_format.hpp"
#include "fixtures/fake_music_app.hpp"
#include "fixtures/shared_formats_world.hpp"

namespace quorvane {
namespace {

using Format = AudioFormatCache::Format;

// A format prepared for the next track never takes the device from the current track's.
TEST(MayPrepareNowTest, NeverAwayFromTheCurrentTracksKnownFormat) {
  const struct {
    const char* name = nullptr;
    CurrentTrackFormat current = CurrentTrackFormat::unknown;
    // Empty unless the current format is known. A depth of 0 stands for one not known, so 96000/0
    // does not hold back 96000/24, while 96000/16 does.
    std::optional<Format> currentFormat;
    Format prepared;
    bool now = false;
  } cases[] = {
      {"nothing can tell the current track's",
       CurrentTrackFormat::unknown,
       std::nullopt,
       {192000, 24},
       true},
      {"the current track's still watched",
       CurrentTrackFormat::beingLearnt,
       std::nullopt,
       {192000, 24},
       false},
      {"known at another rate", CurrentTrackFormat::known, Format{44100, 16}, {192000, 24}, false},
      {"known at another depth", CurrentTrackFormat::known, Format{96000, 16}, {96000, 24}, false},
      {"the current track's own (the album's next)",
       CurrentTrackFormat::known,
       Format{96000, 24},
       {96000, 24},
       true},
      {"the current track's rate, its depth not known",
       CurrentTrackFormat::known,
       Format{96000, 0},
       {96000, 24},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mayPrepareNow(c.current, c.currentFormat, c.prepared), c.now);
  }
}

class NextTrackPreparationTest : public ::testing::Test, protected testing::SharedFormatsWorld {
 protected:
  // Built here rather than in an initializer because it needs the fake player and the learning
  // object, and its callback writes to this fixture.
  void SetUp() override {
    preparation = NextTrackPreparation::create(
        {.musicApp = music,
         .scheduler = scheduler,
         .firebase = firebase,
         .learning = learning,
         .offersRate = [](double rate) { return rate <= 192000; },
         .ready = [this](const NextTrackPreparation::Prepared& p) { prepared.push_back(p); }});
  }

  // The scheduler belongs to a base class, so it already exists when this initializer runs.
  std::shared_ptr<testing::FakeMusicApp> music =
      std::make_shared<testing::FakeMusicApp>(scheduler.main());
  std::shared_ptr<FormatLearning> learning =
      std::make_shared<FormatLearning>(cache, firebase, console);
  std::shared_ptr<NextTrackPreparation> preparation;
  std::vector<NextTrackPreparation::Prepared> prepared;
};

// One typed answer names the next track: its shared key asks the database, its own key holds
// the hint; no script is run.
TEST_F(NextTrackPreparationTest, TheNextTrackIsAskedOnceForOneTypedAnswer) {
  // Stored under the shared key, not under "42", so the format can be found only through the typed
  // answer's second field.
  database->putDocument("trackFormats", "mb-recording",
                        TrackFormat{88200, 24, scheduler.now(), 2}.toFields());
  // The bar in the title matters: script answers separate their fields with bars, and a typed
  // answer must keep such a title whole.
  music->answerNextTrack(NextTrackInfo{"42", "mb-recording", "Title | with a bar", "A", "B"});
  preparation->prefetch();
  scheduler.runUntilIdle();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared.front().key, "42");
  EXPECT_EQ(prepared.front().title, "Title | with a bar");
  EXPECT_EQ(prepared.front().format, (Format{88200, 24}));
  EXPECT_EQ(firebase->hints()->get("42"), (Format{88200, 24}));
  EXPECT_EQ(music->nextTrackQuestions(), 1);
  EXPECT_TRUE(music->scriptsRun().empty());
}

// The same answer seeds a next track of the same album (a guess), once the current one's
// format is learnt; where the player has no typed answer, its scripts tell the next track.
TEST_F(NextTrackPreparationTest, ALearntFormatSeedsTheAlbumsNextTrackByEitherAnswer) {
  music->answerNextTrack(NextTrackInfo{"42", std::nullopt, "Next", "Album", "Band"});
  preparation->seedFromAlbum("Album", "Band", {96000, 24});
  // The player's answer names "Album", so this call must neither replace the 96000/24 seeded above
  // nor report a second prepared format.
  preparation->seedFromAlbum("Other Album", "Band", {44100, 16});
  scheduler.runUntilIdle();
  EXPECT_EQ(cache->getFormat("42"), (Format{96000, 24}));
  EXPECT_TRUE(learning->isGuess("42"));
  ASSERT_EQ(prepared.size(), 1u);

  music->answerNextTrack(std::nullopt);  // no typed answer: the scripts
  auto scripted = std::make_shared<testing::FakeMusicApp>(scheduler.main());
  // The script gives the id in hexadecimal, while the cache key is decimal: A1 is 10 * 16 + 1 =
  // 161.
  scripted->answerText(MusicScripts::kNextTrackIdAlbumAndArtist, "00000000000000A1|Album|Band");
  const auto byScripts = NextTrackPreparation::create(
      {scripted, scheduler, firebase, learning, {}, [this](const auto& p) {
         prepared.push_back(p);
       }});
  // Without an artist the album alone has to match.
  byScripts->seedFromAlbum("Album", std::nullopt, {48000, 24});
  scheduler.runUntilIdle();
  EXPECT_EQ(cache->getFormat("161"), (Format{48000, 24}));
  // Both objects append to the same vector, so this is one entry from each.
  EXPECT_EQ(prepared.size(), 2u);
}

}  // namespace
}  // namespace quorvane
