// Not a Google Benchmark: the silence heard at each switch while the program follows mpv
// through a playlist of alternating formats (44.1/16, 96/24, 48/24, 88.2/16: every change a
// switch of rate, and of depth under the exact setting), recorded at the test ALSA sink as
// the default output. Each track is one continuous tone, so every silence in the recording
// between the first sound and the last is a gap the listener hears at a change of track.
// Two cases: another program's 48 kHz stream open, and the player alone (nothing else plays).
// Beside each, the silence the program's own history recorded for those switches, and each
// switch in its steps as the bench's own connection to the graph saw them: the player's
// stream stopped (paused), the clock or the sink's format asked, the sink in its new format
// (confirmed: running in it, or set to start in it), the player's stream running again
// (resumed), and what was heard beyond that pause (the player's and the sink's own share:
// their buffers drain after the pause and fill again after the resume). The player is mpv, or
// Strawberry (GStreamer over the PulseAudio bridge, on a virtual display) with `strawberry`.
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/following_silence [TRACKS] [exact|widen]
//   [mpv|strawberry]
// With QUORVANE_BENCH_LINES=1 in the environment it also prints each switch's steps and the
// program's lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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
using Clock = std::chrono::steady_clock;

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

/// Silence shorter than this (seconds) is none: a 440 Hz tone is below the threshold for some
/// microseconds at each crossing of zero.
constexpr double kShortestSilence = 0.002;

/// The sink and the player's streams as the graph published them, and when.
struct GraphMoment {
  Clock::time_point at;
  std::uint32_t forcedRate = 0;
  std::optional<GraphFormat> sinkFormat;
  std::optional<GraphSampleFormat> sinkStartsWith;
  bool sinkRunning = false;
  bool playerRunning = false;

  /// Whether the clock or the sink's format differs: something asked of the device.
  [[nodiscard]] bool askedOtherThan(const GraphMoment& other) const {
    return forcedRate != other.forcedRate || sinkFormat != other.sinkFormat ||
           sinkStartsWith != other.sinkStartsWith;
  }
  [[nodiscard]] bool sinkOtherThan(const GraphMoment& other) const {
    return askedOtherThan(other) || sinkRunning != other.sinkRunning;
  }
};

/// Every change of the sink and of the player's streams (the output streams on the sink but
/// the other program's), as the bench's own connection to the graph hears them.
class GraphTimeline {
 public:
  GraphTimeline(PipeWireGraph& graph, pid_t otherProgram)
      : changes_(graph.observe(
            [this, otherProgram](const GraphState& state) { record(state, otherProgram); })) {}

  [[nodiscard]] std::vector<GraphMoment> moments() const {
    std::lock_guard lock(mutex_);
    return moments_;
  }

 private:
  void record(const GraphState& state, pid_t otherProgram) {
    GraphMoment moment;
    moment.at = Clock::now();
    moment.forcedRate = state.forcedRate;
    const auto sink = std::find_if(state.sinks.begin(), state.sinks.end(),
                                   [](const GraphSink& s) { return s.name == kSink; });
    if (sink != state.sinks.end()) {
      moment.sinkFormat = sink->format;
      moment.sinkStartsWith = sink->startsWith;
      moment.sinkRunning = sink->running;
      moment.playerRunning =
          std::any_of(state.streams.begin(), state.streams.end(), [&](const GraphStream& stream) {
            return stream.running && stream.processId != otherProgram &&
                   std::find(stream.sinkIds.begin(), stream.sinkIds.end(), sink->id) !=
                       stream.sinkIds.end();
          });
    }
    std::lock_guard lock(mutex_);
    if (moments_.empty() || moments_.back().sinkOtherThan(moment) ||
        moments_.back().playerRunning != moment.playerRunning) {
      moments_.push_back(moment);
    }
  }

  mutable std::mutex mutex_;
  std::vector<GraphMoment> moments_;
  Subscription changes_;  // last: it ends first
};

/// A switch as the graph saw it, in seconds from the run's start.
struct SwitchSteps {
  double paused = 0;
  double asked = 0;
  double confirmed = 0;
  double resumed = 0;
};

/// The switches in `moments`: the player's streams stopped, the device asked and changed, the
/// player's streams running again. A pause with nothing asked meanwhile is no switch.
std::vector<SwitchSteps> switchesIn(const std::vector<GraphMoment>& moments,
                                    Clock::time_point start) {
  const auto seconds = [start](Clock::time_point at) {
    return std::chrono::duration<double>(at - start).count();
  };
  std::vector<SwitchSteps> switches;
  for (std::size_t i = 1; i < moments.size(); ++i) {
    if (!moments[i - 1].playerRunning || moments[i].playerRunning) {
      continue;
    }
    std::size_t resumed = i + 1;
    while (resumed < moments.size() && !moments[resumed].playerRunning) {
      ++resumed;
    }
    if (resumed == moments.size()) {
      break;  // the end of the run
    }
    std::optional<std::size_t> asked;
    std::size_t confirmed = i;
    for (std::size_t k = i + 1; k < resumed; ++k) {
      if (!asked && moments[k].askedOtherThan(moments[i])) {
        asked = k;
      }
      if (moments[k].sinkOtherThan(moments[k - 1])) {
        confirmed = k;
      }
    }
    if (asked) {
      switches.push_back({seconds(moments[i].at), seconds(moments[*asked].at),
                          seconds(moments[std::max(confirmed, *asked)].at),
                          seconds(moments[resumed].at)});
    }
  }
  return switches;
}

/// What was silent at the switches: heard at the sink (none where a switch was not heard),
/// as the program's history kept it, the steps of each switch, and any silence at no switch.
struct Silences {
  std::vector<double> heard;
  std::vector<double> recorded;
  std::vector<double> pausedToAsked;
  std::vector<double> askedToConfirmed;
  std::vector<double> confirmedToResumed;
  /// The silence heard beyond the pause's length: the player's and the sink's own share.
  std::vector<double> beyondThePause;
  std::vector<double> withoutSwitch;
};

/// The silences of a run: `sounds` from the recording, `switches` and `firstPlayed` (when the
/// player's streams first ran) from the graph. The recording's time is taken as the graph's
/// from the first sound on, within the sink's latency: enough to tell which silence is whose.
Silences silencesAt(const std::vector<std::pair<double, double>>& sounds,
                    const std::vector<SwitchSteps>& switches, double firstPlayed) {
  const double offset = sounds.front().first - firstPlayed;
  std::vector<std::pair<double, double>> silences;  // on the graph's time
  for (std::size_t i = 1; i < sounds.size(); ++i) {
    silences.emplace_back(sounds[i - 1].second - offset, sounds[i].first - offset);
  }
  const auto ms = [](double seconds) { return seconds * 1000; };
  constexpr double kLatest = 0.3;  // after the resume: the player's first sound
  Silences result;
  std::vector<bool> matched(silences.size(), false);
  for (const SwitchSteps& steps : switches) {
    result.pausedToAsked.push_back(ms(steps.asked - steps.paused));
    result.askedToConfirmed.push_back(ms(steps.confirmed - steps.asked));
    result.confirmedToResumed.push_back(ms(steps.resumed - steps.confirmed));
    double heard = 0;
    for (std::size_t i = 0; i < silences.size(); ++i) {
      const auto [silent, sounding] = silences[i];
      if (!matched[i] && sounding > steps.paused && sounding < steps.resumed + kLatest) {
        matched[i] = true;
        heard = ms(sounding - silent);
        result.beyondThePause.push_back(heard - ms(steps.resumed - steps.paused));
        break;
      }
    }
    result.heard.push_back(heard);
  }
  for (std::size_t i = 0; i < silences.size(); ++i) {
    if (!matched[i]) {
      result.withoutSwitch.push_back(ms(silences[i].second - silences[i].first));
    }
  }
  return result;
}

/// When the player's streams first ran, in seconds from `start`; none where they never did.
std::optional<double> firstPlayedIn(const std::vector<GraphMoment>& moments,
                                    Clock::time_point start) {
  const auto first = std::find_if(moments.begin(), moments.end(),
                                  [](const GraphMoment& moment) { return moment.playerRunning; });
  if (first == moments.end()) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(first->at - start).count();
}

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
std::optional<Silences> silencesFollowing(PipeWireGraph& graph,
                                          const std::vector<std::filesystem::path>& tracks,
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
  const auto start = Clock::now();
  GraphTimeline timeline(graph, other ? other->pid() : 0);
  const auto recording = directory / (otherStream ? "recording-other.wav" : "recording-alone.wav");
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
  if (std::getenv("QUORVANE_BENCH_LINES") != nullptr) {
    for (const auto& line : program.lines()) {
      std::fprintf(stderr, "  | %s\n", line.c_str());
    }
    std::fprintf(stderr, "%s", program.errors().c_str());
  }
  const auto sounds = bench::soundsIn(bench::samplesOf(recording), kShortestSilence);
  if (sounds.empty()) {
    std::fprintf(stderr, "no sound recorded\n");
    return std::nullopt;
  }
  const auto moments = timeline.moments();
  const auto firstPlayed = firstPlayedIn(moments, start);
  if (!firstPlayed) {
    std::fprintf(stderr, "the player's stream never ran\n");
    return std::nullopt;
  }
  const auto switches = switchesIn(moments, start);
  Silences silences = silencesAt(sounds, switches, *firstPlayed);
  silences.recorded = recordedSilences(environment);
  if (std::getenv("QUORVANE_BENCH_LINES") != nullptr) {
    for (std::size_t i = 0; i < switches.size(); ++i) {
      const SwitchSteps& steps = switches[i];
      std::fprintf(
          stderr,
          "  switch at %6.3f s: asked +%.1f, confirmed +%.1f, resumed +%.1f ms; heard %.1f ms\n",
          steps.paused, (steps.asked - steps.paused) * 1000,
          (steps.confirmed - steps.paused) * 1000, (steps.resumed - steps.paused) * 1000,
          silences.heard[i]);
    }
  }
  return silences;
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
        silencesFollowing(*graph, tracks, directory.path(), depthChanges, otherStream, player);
    const std::string what = otherStream ? "another stream open" : "player alone";
    if (!silences) {
      std::printf("silence per change, %-24s not measured\n", what.c_str());
      status = 1;
      continue;
    }
    bench::report(("heard at the sink, " + what).c_str(), silences->heard);
    bench::report(("kept by the history, " + what).c_str(), silences->recorded);
    bench::report("  paused -> device asked", silences->pausedToAsked);
    bench::report("  asked -> device confirmed", silences->askedToConfirmed);
    bench::report("  confirmed -> player resumed", silences->confirmedToResumed);
    bench::report("  heard beyond paused -> resumed", silences->beyondThePause);
    bench::report("  silences at no switch", silences->withoutSwitch);
  }
  return status;
}
