// Not a Google Benchmark: the silence heard at each switch while the program follows mpv
// through a playlist of alternating formats (44.1/16, 96/24, 48/24, 88.2/16: every change a
// switch of rate, and of depth under the exact setting), recorded at the test ALSA sink as
// the default output. Each track is one continuous tone, so every silence in the recording
// between the first sound and the last is a gap the listener hears at a change of track.
// Two cases: another program's 48 kHz stream open, and the player alone (nothing else plays).
// Beside each, the silence the program's own history recorded for those switches. The player
// is mpv, or Strawberry (GStreamer over the PulseAudio bridge, on a virtual display) with
// `strawberry`. Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/following_silence [TRACKS] [exact|widen]
//   [mpv|strawberry]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_session_bench.hpp"
#include "fixtures/audio_playback.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/strawberry_process.hpp"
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

/// What was silent at the switches: heard at the sink, and as the program's history kept it.
struct Silences {
  std::vector<double> heard;
  std::vector<double> recorded;
};

/// The silences the history kept in `environment`, one a switch that paused the music.
std::vector<double> recordedSilences(const std::vector<std::string>& environment) {
  std::vector<double> silences;
  for (const auto& line : testing::runProgram({"history", "--json"}, environment).lines) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.contains("silenceMs") && json["silenceMs"].is_number()) {
      silences.push_back(json["silenceMs"].get<double>());
    }
  }
  return silences;
}

/// The player of the run, playing `tracks` from the first.
std::shared_ptr<void> startPlayer(const std::string& player,
                                  const std::vector<std::filesystem::path>& tracks,
                                  const std::filesystem::path& directory) {
  if (player == "strawberry") {
    return std::make_shared<testing::StrawberryProcess>(directory / "strawberry", tracks);
  }
  auto mpv = std::make_shared<testing::MpvProcess>(directory / "mpv.socket", tracks, "pipewire");
  std::this_thread::sleep_for(500ms);
  mpv->command(R"({"command": ["set_property", "pause", false]})");
  return mpv;
}

/// The silences between the tracks while the program follows `player` through `tracks`.
std::optional<Silences> silencesFollowing(const std::vector<std::filesystem::path>& tracks,
                                          const std::filesystem::path& directory,
                                          const std::string& depthChanges, bool otherStream,
                                          const std::string& player) {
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
  auto playing = startPlayer(player, tracks, directory);
  const auto whole =
      std::chrono::duration<double>(kTrackSeconds * static_cast<double>(tracks.size()));
  // A player brought back after a switch takes a moment more.
  const std::chrono::seconds after(player == "strawberry" ? 2 * static_cast<long>(tracks.size())
                                                          : 3);
  std::this_thread::sleep_for(whole + after);
  playing.reset();
  program.sendSignal(SIGTERM);
  program.waitForExit(20s);
  recorder.stop();
  const auto sounds = bench::soundsIn(bench::samplesOf(recording));
  if (sounds.size() < 2) {
    std::fprintf(stderr, "only %zu stretches of sound recorded\n", sounds.size());
    return std::nullopt;
  }
  return Silences{bench::silencesBetween(sounds), recordedSilences(environment)};
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  const std::string depthChanges = argc > 2 ? argv[2] : "widen";
  const std::string player = argc > 3 ? argv[3] : "mpv";
  if (player == "strawberry" && !testing::StrawberryProcess::installed()) {
    std::fprintf(stderr, "strawberry is not installed\n");
    return 1;
  }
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
  std::printf("following %s through %d tracks of alternating formats on %s (bitDepthChanges %s)\n",
              player.c_str(), count, kSink, depthChanges.c_str());
  int status = 0;
  for (const bool otherStream : {true, false}) {
    const auto silences =
        silencesFollowing(tracks, directory.path(), depthChanges, otherStream, player);
    const std::string what = otherStream ? "another stream open" : "player alone";
    if (!silences) {
      std::printf("silence per change, %-24s not measured\n", what.c_str());
      status = 1;
      continue;
    }
    bench::report(("heard at the sink, " + what).c_str(), silences->heard);
    bench::report(("kept by the history, " + what).c_str(), silences->recorded);
  }
  return status;
}
