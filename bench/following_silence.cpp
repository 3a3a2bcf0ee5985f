// Not a Google Benchmark: the silence heard at each switch while the program follows mpv
// through a playlist of alternating formats (44.1/16, 96/24, 48/24, 88.2/16: every change a
// switch of rate, and of depth under the exact setting), recorded at the test ALSA sink as
// the default output. Each track is one continuous tone, so every silence in the recording
// between the first sound and the last is a gap the listener hears at a change of track.
// Two cases: another program's 48 kHz stream open, and the player alone (nothing else plays).
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/following_silence [TRACKS] [exact|widen]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_session_bench.hpp"
#include "fixtures/audio_playback.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "sink_recording.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSink = "test-alsa-null";
constexpr double kTrackSeconds = 2.5;

struct TrackFormat {
  std::uint32_t rate;
  std::uint32_t bits;
};
constexpr TrackFormat kFormats[] = {{44100, 16}, {96000, 24}, {48000, 24}, {88200, 16}};

/// A continuous tone of `format` as a FLAC file.
std::filesystem::path toneTrack(const std::filesystem::path& directory, int index,
                                TrackFormat format) {
  auto path = directory / ("Track" + std::to_string(index) + ".flac");
  const std::string command = "sox -n -r " + std::to_string(format.rate) + " -b " +
                              std::to_string(format.bits) + " -c 2 '" + path.string() + "' synth " +
                              std::to_string(kTrackSeconds) + " sine 440 vol 0.5";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("sox could not make " + path.string());
  }
  return path;
}

/// The silences heard between the tracks while the program follows mpv through `tracks`.
std::optional<std::vector<double>> silencesFollowing(
    const std::vector<std::filesystem::path>& tracks, const std::filesystem::path& directory,
    const std::string& depthChanges, bool otherStream) {
  testing::ProgramSession session;
  const auto environment = session.environment(
      {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});
  if (testing::runProgram({"defaults", "write", "bitDepthChanges", depthChanges}, environment)
          .status != 0) {
    return std::nullopt;
  }
  std::optional<testing::Playback> other;
  if (otherStream) {
    other.emplace(directory / "silence.wav", kSink);
  }
  const auto recording = directory / "recording.wav";
  bench::SinkRecording recorder(recording, kSink);
  testing::ProgramProcess program({"--platform", "linux", "--headless"}, environment);
  if (!program.waitForLine("Quorvane ", 20s)) {
    std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
    return std::nullopt;
  }
  testing::MpvProcess mpv(directory / "mpv.socket", tracks, "pipewire");
  std::this_thread::sleep_for(500ms);
  mpv.command(R"({"command": ["set_property", "pause", false]})");
  const auto whole =
      std::chrono::duration<double>(kTrackSeconds * static_cast<double>(tracks.size()));
  std::this_thread::sleep_for(whole + 3s);
  mpv.stop();
  program.sendSignal(SIGTERM);
  program.waitForExit(20s);
  recorder.stop();
  const auto sounds = bench::soundsIn(bench::samplesOf(recording));
  if (sounds.size() < 2) {
    std::fprintf(stderr, "only %zu stretches of sound recorded\n", sounds.size());
    return std::nullopt;
  }
  return bench::silencesBetween(sounds);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  const std::string depthChanges = argc > 2 ? argv[2] : "widen";
  const auto graph = bench::connectOrExit(argv[0]);
  if (std::system("pw-metadata -n default 0 default.configured.audio.sink "
                  "'{ \"name\": \"test-alsa-null\" }' Spa:String:JSON >/dev/null") != 0) {
    std::fprintf(stderr, "could not make %s the default\n", kSink);
    return 1;
  }
  testing::TemporaryDirectory directory;
  testing::writeSilence(directory.path() / "silence.wav", 48000, 600);
  std::vector<std::filesystem::path> tracks;
  for (int i = 0; i < count; ++i) {
    tracks.push_back(toneTrack(directory.path(), i, kFormats[i % std::size(kFormats)]));
  }
  std::printf("following mpv through %d tracks of alternating formats on %s (bitDepthChanges %s)\n",
              count, kSink, depthChanges.c_str());
  int status = 0;
  for (const bool otherStream : {true, false}) {
    const auto silences = silencesFollowing(tracks, directory.path(), depthChanges, otherStream);
    const char* what = otherStream ? "silence per change, another stream open"
                                   : "silence per change, player alone";
    if (!silences) {
      std::printf("%-40s not measured\n", what);
      status = 1;
      continue;
    }
    bench::report(what, *silences);
  }
  return status;
}
