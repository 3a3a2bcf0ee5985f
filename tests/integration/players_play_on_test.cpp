// Every player plays on after a switch, on a PipeWire of the test's own as users have it (the
// stock clock, another program's 48 kHz stream open): Strawberry, which hangs after many a
// switch at a gapless change of track, is brought back; mpv over http reaches every track's
// rate at natural changes; and a sound server that goes away and comes back is said in two
// plain lines.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/eventually.hpp"
#include "fixtures/http_file_server.hpp"
#include "fixtures/joined_lines.hpp"
#include "fixtures/strawberry_process.hpp"
#include "integration/following_mpv.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::dumped;
using testing::FollowingMpvTest;
using testing::Playback;
using testing::ProgramProcess;

/// What `playerctl` answers of `player` (`what`: "metadata title", "position"), trimmed.
std::string playerctl(const std::string& player, const std::string& what) {
  std::string out = testing::outputOf("playerctl -p " + player + " " + what + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

/// The player's position in seconds; -1 where it tells none.
double positionOf(const std::string& player) {
  const std::string text = playerctl(player, "position");
  return text.empty() ? -1 : std::stod(text);
}

struct Played {
  std::string title;
  std::uint32_t rate;
};

class PlayersPlayOnTest : public FollowingMpvTest {
 protected:
  [[nodiscard]] std::vector<std::filesystem::path> threeFormats(double seconds) const {
    return {
        testing::makeTrack(directory.path(), {"Track A", "Album A", "Duo", 44100, 16, seconds}),
        testing::makeTrack(directory.path(), {"Track B", "Album B", "Duo", 96000, 24, seconds}),
        testing::makeTrack(directory.path(), {"Track C", "Album C", "Duo", 48000, 24, seconds})};
  }
  const std::vector<Played> twoPasses = {{"Track A", 44100}, {"Track B", 96000},
                                         {"Track C", 48000}, {"Track A", 44100},
                                         {"Track B", 96000}, {"Track C", 48000}};
};

// Strawberry through a playlist of three formats, twice, at its natural (gapless) changes of
// track: every track plays (its position moves soon after its switch) and runs the sink at
// its own rate.
TEST_F(PlayersPlayOnTest, StrawberryPlaysEveryTrackOnAfterItsSwitch) {
  if (!testing::StrawberryProcess::installed()) {
    GTEST_SKIP() << "strawberry is not installed";
  }
  const Playback other = otherStream();
  const auto tracks = threeFormats(6);
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  const testing::StrawberryProcess strawberry(
      directory.path() / "strawberry",
      {tracks[0], tracks[1], tracks[2], tracks[0], tracks[1], tracks[2]});
  for (const Played& track : twoPasses) {
    SCOPED_TRACE(track.title);
    ASSERT_TRUE(testing::eventually(
        [&] { return playerctl("strawberry", "metadata title") == track.title; }, 20s));
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::eventually([] { return positionOf("strawberry") >= 0.5; }, 5s))
        << "it does not play";
    const double moved =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count() - 0.5;
    std::printf("%s: playing %.2f s after its change\n", track.title.c_str(), moved);
    EXPECT_EQ(dumped("test-sink-a").rate, track.rate);
  }
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(30s), 0);
  std::printf("%s", testing::joinedLines(program.linesStartingWith("[Resume] ")).c_str());
}

// mpv over http through the three formats, twice, without a skip: at each natural change the
// track's stream is watched until it reopens, and every track runs the sink at its own rate
// two seconds in.
TEST_F(PlayersPlayOnTest, MpvOverHttpReachesEveryTracksRateAtNaturalChanges) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  std::vector<std::filesystem::path> playlist;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& track : threeFormats(5)) {
      playlist.push_back(server.urlOf(track));
    }
  }
  const auto following = follow(playlist);
  for (const Played& track : twoPasses) {
    SCOPED_TRACE(track.title);
    ASSERT_TRUE(testing::eventually(
        [&] { return playerctl("mpv", "metadata title") == track.title; }, 20s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(dumped("test-sink-a").rate, track.rate)
        << testing::joinedLines(following->program.lines());
  }
  following->program.sendSignal(SIGTERM);
  EXPECT_EQ(following->program.waitForExit(20s), 0);
}

// PipeWire stopped under a run and started again: two plain lines, one as the device goes and
// one as it comes back, and nothing said over and over meanwhile.
TEST_F(PlayersPlayOnTest, TheSoundServerGoneAndBackIsSaidInTwoPlainLines) {
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  std::this_thread::sleep_for(1s);
  const std::size_t before = program.errors().size();
  testing::audioSession("--stop-pipewire");
  std::this_thread::sleep_for(4s);
  testing::audioSession("--start-pipewire");
  std::this_thread::sleep_for(4s);
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(30s), 0);
  std::vector<std::string> said;
  const std::string errors = program.errors().substr(before);
  for (std::size_t start = 0, end = 0; start < errors.size(); start = end + 1) {
    end = errors.find('\n', start);
    end = end == std::string::npos ? errors.size() : end;
    const std::string line = errors.substr(start, end - start);
    if (line.find("device") != std::string::npos || line.find("Failed") != std::string::npos) {
      said.push_back(line.substr(line.find("] ") + 2));
    }
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "error: Failed to refresh sample rate: there is no output device",
                      "info: The output device is back, at 48 kHz"}))
      << errors;
}

}  // namespace
}  // namespace quorvane
