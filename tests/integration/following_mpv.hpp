// The program on a PipeWire of the test's own (scripts/with-audio-session), following mpv:
// the fixtures the integration tests of a run on the real device share.
#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/audio_playback.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane::testing {

using namespace std::chrono_literals;

/// Waits until the sink runs at `rate`; whether it did within 10 s.
inline bool sinkRunsAt(const std::string& sink, std::uint32_t rate) {
  for (int i = 0; i < 1000; ++i) {
    const auto seen = dumped(sink);
    if (seen.state == "running" && seen.rate == rate) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class RealAudioProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inAudioSession()) {
      GTEST_SKIP() << "no audio session of the test's own: run through scripts/with-audio-session";
    }
    testing::writeSilence(directory.path() / "silence.wav", 48000, 60);
  }
  void TearDown() override {
    if (testing::inAudioSession()) {
      runProgram({"set", "auto"}, environment());
      makeDefault("test-sink-a");
    }
  }

  /// The program's session, in the test's audio session.
  [[nodiscard]] std::vector<std::string> environment() const {
    return session.environment(
        {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});
  }

  testing::TemporaryDirectory directory;
  ProgramSession session;
};

// Following mpv on the real device while another program's 48 kHz stream stays open: each
// track switches the sink to its own format before it plays, whether the format was learnt
// before (the cache) or is read from the file's header at the change.
class FollowingMpvTest : public RealAudioProgramTest {
 protected:
  void SetUp() override {
    RealAudioProgramTest::SetUp();
    if (!testing::inAudioSession()) {
      return;
    }
    morning =
        testing::makeTrack(directory.path(), {"Morning", "Daylight", "Quartet", 44100, 16, 3});
    evening =
        testing::makeTrack(directory.path(), {"Evening", "Daylight", "Quartet", 96000, 24, 3});
  }

  /// Another program's 48 kHz stream into the default sink, open for the whole test.
  [[nodiscard]] Playback otherStream() const {
    return Playback::looping(directory.path() / "silence.wav");
  }

  /// Quorvane following mpv, which plays its tracks from the first once Quorvane is up. (mpv
  /// starts playing rather than being unpaused: an unpause sent while it starts up is now and
  /// then lost, and Quorvane no longer starts a paused player.)
  struct Following {
    ProgramProcess program;
    std::unique_ptr<MpvProcess> mpv;
  };
  /// `mpvOptions`: mpv's further options; `paused`: mpv starts paused (the test plays it).
  std::unique_ptr<Following> follow(const std::vector<std::filesystem::path>& tracks,
                                    const std::vector<std::string>& mpvOptions = {},
                                    bool paused = false) {
    std::unique_ptr<Following> following(
        new Following{ProgramProcess({"--platform", "linux", "--headless"}, environment()), {}});
    EXPECT_TRUE(following->program.waitForLine("Quorvane ", 20s)) << following->program.errors();
    following->mpv = std::make_unique<MpvProcess>(directory.path() / "mpv.socket", tracks,
                                                  "pipewire", paused, mpvOptions);
    return following;
  }
  /// Has the program read mpv's own word on what it decodes, over its socket.
  void readMpvsSocket() const {
    ASSERT_EQ(runProgram({"defaults", "write", "mpvSocketPath",
                          (directory.path() / "mpv.socket").string()},
                         environment())
                  .status,
              0);
  }

  /// Plays both tracks in mpv beside Quorvane; the count of console lines with `prefix`.
  std::size_t playBothAndCount(const std::string& prefix) {
    const Playback other = otherStream();
    EXPECT_TRUE(sinkRunsAt("test-sink-a", 48000));
    const auto following = follow({morning, evening});
    ProgramProcess& program = following->program;

    EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100)) << program.errors();
    EXPECT_TRUE(sinkRunsAt("test-sink-a", 96000)) << program.errors();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(20s), 0);
    return program.countLines(prefix);
  }

  std::filesystem::path morning;
  std::filesystem::path evening;
};

}  // namespace quorvane::testing
