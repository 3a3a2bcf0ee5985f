#include "adapters/linux/pipewire/player_stream_readings.hpp"

#include <gtest/gtest.h>

#include "adapters/linux/pipewire/fake_audio_graph.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr std::int64_t kPlayer = 4242;
constexpr std::int64_t kBrowser = 777;
constexpr GraphSampleFormat kS32{32, 4, false};
constexpr GraphSampleFormat kS16{16, 2, false};

GraphStream streamOf(std::uint32_t id, std::int64_t process, std::optional<GraphFormat> format) {
  GraphStream stream;
  stream.id = id;
  stream.processId = process;
  stream.applicationName = "app";
  stream.format = format;
  return stream;
}

class PlayerStreamReadingsTest : public ::testing::Test {
 protected:
  void play(std::vector<GraphStream> streams) {
    graph->change([&](GraphState& state) { state.streams = std::move(streams); });
  }
  [[nodiscard]] std::vector<PlaybackReading> readBetween(Clock::duration since,
                                                         Clock::duration until) {
    return readings.readings(std::nullopt, start + since, start + until);
  }
  static PlaybackReading reading(Clock::time_point date, double rate, std::int64_t bits,
                                 bool standing = false) {
    return PlaybackReading{.date = date,
                           .sampleRate = rate,
                           .bitDepth = bits,
                           .source = "PipeWire",
                           .origin = PlaybackReading::Origin::outputStream,
                           .standing = standing,
                           .tellsDepth = false};
  }

  const Clock::time_point start = Clock::time_point(std::chrono::hours(480000));
  Clock::time_point now = start;
  std::optional<PlayerOrigin> player = PlayerOrigin{kPlayer, ""};
  std::shared_ptr<FakeAudioGraph> graph = std::make_shared<FakeAudioGraph>(GraphState{});
  PlayerStreamReadings readings{graph, [this] { return player; }, [this] { return now; }};
};

// A stream's format counts from when it took it, and once more as it stands when asked;
// other programs' streams, and streams that have not negotiated, tell nothing.
TEST_F(PlayerStreamReadingsTest, ThePlayersStreamIsReadWhereItTookEachFormat) {
  now = start + 100ms;
  play({streamOf(7, kPlayer, GraphFormat{44100, kS16, 2}),
        streamOf(8, kBrowser, GraphFormat{48000, kS16, 2})});
  now = start + 2s;
  play({streamOf(7, kPlayer, std::nullopt), streamOf(8, kBrowser, GraphFormat{48000, kS16, 2})});
  now = start + 2100ms;
  play({streamOf(9, kPlayer, GraphFormat{96000, kS32, 2}),
        streamOf(8, kBrowser, GraphFormat{48000, kS16, 2})});

  EXPECT_EQ(readBetween(1s, 3s), (std::vector{reading(start + 2100ms, 96000, 32),
                                              reading(start + 3s, 96000, 32, true)}));
  EXPECT_EQ(readBetween(0s, 1s),
            (std::vector{reading(start + 100ms, 44100, 16), reading(start + 1s, 96000, 32, true)}));
}

// A float stream is the decoder's choice: its rate is the track's, its 32 bits are not.
TEST_F(PlayerStreamReadingsTest, AFloatStreamTellsTheRateAlone) {
  play({streamOf(7, kPlayer, GraphFormat{88200, GraphSampleFormat{32, 4, true}, 2})});
  EXPECT_EQ(readBetween(0s, 1s),
            (std::vector{reading(start, 88200, 0), reading(start + 1s, 88200, 0, true)}));
}

// Only a change teaches: a stream the player opens again at the format its last one had (the
// next track at the same rate, or a player that resamples everything to one rate itself) is
// no change, also after a while without a stream; its first stream is one.
TEST_F(PlayerStreamReadingsTest, AStreamOpenedAgainAtTheLastFormatIsNoChange) {
  now = start + 100ms;
  play({streamOf(7, kPlayer, GraphFormat{48000, kS16, 2})});
  now = start + 1s;
  play({});
  now = start + 2s;
  play({streamOf(8, kPlayer, GraphFormat{48000, kS16, 2})});
  now = start + 3s;
  play({streamOf(8, kPlayer, GraphFormat{96000, kS16, 2})});
  now = start + 4s;
  play({streamOf(9, kPlayer, GraphFormat{96000, kS32, 2})});
  EXPECT_EQ(readBetween(0s, 5s),
            (std::vector{reading(start + 100ms, 48000, 16), reading(start + 3s, 96000, 16),
                         reading(start + 4s, 96000, 32), reading(start + 5s, 96000, 32, true)}));
}

// The player's last sound and its first again, as the graph shows its streams stop and run:
// one of its streams running is enough, and a stream that went stopped with it.
TEST_F(PlayerStreamReadingsTest, TheActivityIsWhenThePlayersStreamsStoppedAndRanAgain) {
  const auto running = [](GraphStream stream, bool runs) {
    stream.running = runs;
    return stream;
  };
  const GraphStream mine = streamOf(7, kPlayer, GraphFormat{44100, kS16, 2});
  const GraphStream theirs = streamOf(8, kBrowser, GraphFormat{48000, kS16, 2});
  play({running(mine, true), running(theirs, true)});
  now = start + 1s;
  play({running(mine, false), running(theirs, true)});  // paused for a switch
  now = start + 1200ms;
  play({running(theirs, false)});  // the browser pauses: not the player's
  now = start + 2s;
  play({running(streamOf(9, kPlayer, GraphFormat{96000, kS32, 2}), true)});  // reopened, runs
  EXPECT_EQ(readings.activitySince(start + 500ms), (StreamActivity{start + 1s, start + 2s}));
  EXPECT_EQ(readings.activitySince(start + 1500ms), (StreamActivity{}));
  now = start + 3s;
  play({});  // gone: stopped
  EXPECT_EQ(readings.activitySince(start + 1500ms), (StreamActivity{start + 3s, std::nullopt}));
  player.reset();
  EXPECT_EQ(readings.activitySince(start), (StreamActivity{}));
}

TEST_F(PlayerStreamReadingsTest, NoPlayerFollowedOrNoStreamOfItsOwnReadsNothing) {
  play({streamOf(8, kBrowser, GraphFormat{48000, kS16, 2}), streamOf(3, 0, std::nullopt)});
  EXPECT_TRUE(readBetween(-1s, 1s).empty());
  player.reset();
  play({streamOf(9, kPlayer, GraphFormat{96000, kS32, 2})});
  EXPECT_TRUE(readBetween(-1s, 1s).empty());
}

// A browser's audio process (a child of the player's) runs at the server's default rate
// whatever the track: that says nothing of the track. A rate of its own choosing does.
TEST_F(PlayerStreamReadingsTest, ABrowsersOwnMixTellsNothing) {
  static constexpr std::int64_t kAudioProcess = 4300;
  graph->change([](GraphState& state) {
    state.defaultRate = 48000;
    state.processes = {{kAudioProcess, {"chromium", kPlayer, ""}}, {kPlayer, {"chromium", 1, ""}}};
  });
  play({streamOf(5, kAudioProcess, GraphFormat{48000, GraphSampleFormat{32, 4, true}, 2})});
  EXPECT_TRUE(readBetween(-1s, 1s).empty());
  now = start + 200ms;
  play({streamOf(6, kAudioProcess, GraphFormat{96000, kS32, 2})});
  EXPECT_EQ(readBetween(0s, 1s),
            (std::vector{reading(start + 200ms, 96000, 32), reading(start + 1s, 96000, 32, true)}));
}

// A stream whose process comes after its format (the node's properties arrive on their own)
// still dates its format from then.
TEST_F(PlayerStreamReadingsTest, AProcessLearntLateStillDatesTheFormat) {
  play({streamOf(9, 0, GraphFormat{96000, kS32, 2})});
  now = start + 50ms;
  play({streamOf(9, kPlayer, GraphFormat{96000, kS32, 2})});
  EXPECT_EQ(readBetween(0s, 1s).front(), reading(start + 50ms, 96000, 32));
}

// Only the last minutes are kept, and no more than a bound of changes.
TEST_F(PlayerStreamReadingsTest, OldChangesAreForgotten) {
  for (std::uint32_t i = 0; i < PlayerStreamReadings::kKeptChanges + 10; ++i) {
    now = start + i * 1s;
    play({streamOf(i, kPlayer, GraphFormat{44100 + i, kS16, 2})});
  }
  EXPECT_EQ(readBetween(-1s, 9s).size(), 1U);  // the stream as it stands, no changes
  now += PlayerStreamReadings::kKeptFor + 1s;
  play({});
  EXPECT_TRUE(readBetween(-1h, 1h).empty());
}

}  // namespace
}  // namespace quorvane
