// The follower end to end on virtual time: a simulated player playing a playlist twice, a
// simulated device, the in-memory log store and shared database.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/simulated_music_app.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "fixtures/follower_fixture.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

SimulatedTrack track(std::uint64_t id, const char* name, const char* album, const char* artist,
                     double rate, std::int64_t depth) {
  SimulatedTrack t;
  t.persistentId = id;
  t.name = name;
  t.album = album;
  t.artist = artist;
  t.duration = 20s;
  t.sampleRate = rate;
  t.bitDepth = depth;
  return t;
}

const std::vector<SimulatedTrack> kTwoAlbums = {
    track(101, "Morning", "Alpha", "Ann", 44100, 16), track(102, "Noon", "Alpha", "Ann", 44100, 16),
    track(103, "Evening", "Alpha", "Ann", 96000, 24), track(201, "North", "Beta", "Bob", 96000, 24),
    track(202, "South", "Beta", "Bob", 96000, 24),    track(203, "West", "Beta", "Bob", 48000, 24),
};

class FollowerScenarioTest : public testing::FollowerFixture {
 protected:
  void start(SimulatedMusicAppOptions options, const std::vector<SimulatedTrack>& playlist) {
    startAudio(150ms);
    music = std::make_shared<SimulatedMusicApp>(scheduler, logStore, options);
    follower = makeFollower(music, logStore);
    music->setPlaylist(playlist);
    music->play();
  }

  /// The cache lines of one track, by its key.
  std::vector<std::string> cacheLinesOf(const std::string& key) const {
    std::vector<std::string> lines;
    for (const auto& line : console->linesStartingWith("[Cache] ")) {
      if (line.find("[" + key + "]") != std::string::npos) {
        lines.push_back(line.substr(0, line.find(' ', 8)));
      }
    }
    return lines;
  }

  std::shared_ptr<InMemoryLogStore> logStore = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<SimulatedMusicApp> music;
};

TEST_F(FollowerScenarioTest, LearnsOnTheFirstPassAndSwitchesBeforeEachTrackOnTheSecond) {
  SimulatedMusicAppOptions options;
  options.passes = 2;
  start(options, kTwoAlbums);
  scheduler.advance(6 * 20s - 1s);  // the first pass

  // Misses are learnt from the decoder lines; a learnt track seeds the next of its album. A
  // guess of the album's that the track disproves gives way at once (no three plays to
  // outwait, as a format learnt from the track itself has).
  EXPECT_EQ(cacheLinesOf("101"), (std::vector<std::string>{"[Cache] MISS", "[Cache] SAVE"}));
  EXPECT_EQ(cacheLinesOf("102"), std::vector<std::string>{"[Cache] HIT"});
  EXPECT_EQ(cacheLinesOf("103"), (std::vector<std::string>{"[Cache] INFER", "[Cache] SAVE"}));
  EXPECT_EQ(cacheLinesOf("201"), (std::vector<std::string>{"[Cache] MISS", "[Cache] SAVE"}));
  EXPECT_EQ(cacheLinesOf("202"), std::vector<std::string>{"[Cache] HIT"});
  EXPECT_EQ(cacheLinesOf("203"), (std::vector<std::string>{"[Cache] INFER", "[Cache] SAVE"}));
  EXPECT_EQ(cache->getFormat("203"), (AudioFormatCache::Format{48000, 24}));
  EXPECT_EQ(music->scriptCounts().pauseAndRewind, 0u);
  EXPECT_TRUE(database->document("trackFormats", "201"));
  const std::size_t firstPassLines = console->linesStartingWith("[Cache] ").size();

  scheduler.advance(6 * 20s + 10s);  // the second pass, to the end
  const auto lines = console->linesStartingWith("[Cache] ");
  std::vector<std::string> secondPass(lines.begin() + static_cast<long>(firstPassLines),
                                      lines.end());
  ASSERT_EQ(secondPass.size(), 6u);
  for (const auto& line : secondPass) {
    EXPECT_TRUE(line.starts_with("[Cache] HIT ")) << line;
  }
  // Into "Morning" from 48 kHz, into "Evening" from 44.1 kHz and into "West" from 96 kHz:
  // paused, switched, resumed.
  EXPECT_EQ(music->scriptCounts().pauseAndRewind, 3u);
  EXPECT_EQ(music->scriptCounts().resume, 3u);
  EXPECT_FALSE(music->isPaused());
  EXPECT_FALSE(controller->isChangingSampleRate().value());
}

TEST_F(FollowerScenarioTest, MusicIsNeverLeftPausedWhateverGoesWrong) {
  const struct {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"deviceRefuses",
       [this] {
         hardware->failCalls(HalCall::set, kAudioDevicePropertyNominalSampleRate, -50);
         hardware->failCalls(HalCall::set, kAudioStreamPropertyPhysicalFormat, -50);
       }},
      {"deviceSilent",
       [this] { hardware->setRateConfirmation(device, RateConfirmation::never()); }},
      {"noController", [this] { follower->setSampleRateController(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& t : kTwoAlbums) {
      cache->storeFormat(std::to_string(t.persistentId), t.sampleRate,
                         static_cast<std::uint32_t>(t.bitDepth));
    }
    SimulatedMusicAppOptions options;
    options.passes = 2;
    start(options, kTwoAlbums);
    c.fault();
    // Each check falls 5 s into a track, after any switch has ended (a device that never
    // confirms costs a switch its 3 s time-out, and the player's timeline with it).
    const auto title = [this] {
      const auto track = follower->currentTrack().value();
      return track ? track->title.value_or("") : std::string();
    };
    for (int change = 0; change < 11; ++change) {
      const std::string before = title();
      for (int second = 0; second < 40 && title() == before; ++second) {
        scheduler.advance(1s);
      }
      scheduler.advance(5s);
      EXPECT_FALSE(music->isPaused()) << "after change " << change;
    }
    EXPECT_EQ(music->scriptCounts().pauseAndRewind, music->scriptCounts().resume);
    EXPECT_GT(music->scriptCounts().pauseAndRewind, 0u);
    hardware->clearFailures();
  }
}

}  // namespace
}  // namespace quorvane
