// Not a Google Benchmark: the silences of songs of different formats played in-app
// (`quorvane play`), heard at the sink: its output is recorded with pw-record while the
// program plays four FLAC tones (44.1/16, 96/24, 48/24, 44.1/16), and the recording's
// silences are measured: those at a transition beside the gap setting, and any inside a song
// (a dropout), with the device's switch times (the clock forced → the sink running at the
// rate, watched in the graph) in the same run.
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/in_app_gap [RUNS] [SONG SECONDS] [--other] [--alsa]
// `--other` keeps another stream open on the sink meanwhile; `--alsa` plays to the test ALSA
// sink (made the default), whose sample format follows the songs', rather than to a null
// sink of fixed format.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "audio_session_bench.hpp"
#include "core/playback/transition_engine.hpp"
#include "core/settings/app_settings.hpp"
#include "fixtures/audio_playback.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "sink_recording.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

using bench::samplesOf;
using bench::SinkRecording;
using bench::soundsIn;

constexpr const char* kNullSink = "test-sink-a";
constexpr const char* kAlsaSink = "test-alsa-null";

/// A silence longer than this (seconds) inside a song counts as a dropout.
constexpr double kShortestDropout = 0.01;

/// The songs played, in order: the formats the sink must follow.
struct ToneSong {
  const char* name;
  const char* format;
};
constexpr ToneSong kSongs[] = {{"first.flac", "-r 44100 -b 16"},
                               {"second.flac", "-r 96000 -b 24"},
                               {"third.flac", "-r 48000 -b 24"},
                               {"fourth.flac", "-r 44100 -b 16"}};

/// A switch seen: the format the sink then ran at, and how long it took.
struct SeenSwitch {
  std::uint32_t rate = 0;
  std::uint32_t bits = 0;
  double milliseconds = 0;
};

/// When the clock was forced to a rate, and when the sink then ran at it.
class SwitchWatch {
 public:
  SwitchWatch(const std::shared_ptr<PipeWireGraph>& graph, std::string sinkName) {
    changes_ = graph->observe([this, sinkName = std::move(sinkName)](const GraphState& state) {
      std::lock_guard lock(mutex_);
      if (state.forcedRate != 0 && state.forcedRate != forced_) {
        forced_ = state.forcedRate;
        forcedAt_ = WallClock::now();
      }
      for (const auto& sink : state.sinks) {
        if (sink.name == sinkName && sink.running && sink.format && forcedAt_ &&
            sink.format->rate == forced_) {
          switches_.push_back(
              {sink.format->rate, sink.format->sample.bits,
               std::chrono::duration<double, std::milli>(WallClock::now() - *forcedAt_).count()});
          forcedAt_.reset();
        }
      }
    });
  }
  [[nodiscard]] std::vector<SeenSwitch> switches() {
    std::lock_guard lock(mutex_);
    return switches_;
  }

 private:
  std::mutex mutex_;
  std::uint32_t forced_ = 0;
  std::optional<WallClock::time_point> forcedAt_;
  std::vector<SeenSwitch> switches_;
  Subscription changes_;
};

void tone(const std::filesystem::path& path, const std::string& format, double seconds) {
  const std::string command = "sox -n " + format + " -c 2 '" + path.string() + "' synth " +
                              std::to_string(seconds) + " sine 440 vol 0.5";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("sox could not make " + path.string());
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 2.0;
  bool otherStream = false;
  const char* sink = kNullSink;
  for (int i = 3; i < argc; ++i) {
    otherStream = otherStream || std::strcmp(argv[i], "--other") == 0;
    sink = std::strcmp(argv[i], "--alsa") == 0 ? kAlsaSink : sink;
  }
  auto graph = bench::connectOrExit(argv[0]);
  if (sink == kAlsaSink &&
      std::system("pw-metadata -n default 0 default.configured.audio.sink "
                  "'{ \"name\": \"test-alsa-null\" }' Spa:String:JSON >/dev/null") != 0) {
    std::fprintf(stderr, "could not make %s the default\n", sink);
    return 1;
  }
  testing::TemporaryDirectory directory;
  std::vector<std::string> arguments{"play", "--headless"};
  for (const ToneSong& song : kSongs) {
    tone(directory.path() / song.name, song.format, seconds);
    arguments.push_back((directory.path() / song.name).string());
  }
  std::optional<testing::Playback> other;
  if (otherStream) {
    testing::writeSilence(directory.path() / "silence.wav", 48000, 600);
    other.emplace(directory.path() / "silence.wav", sink);
  }
  const auto gap = static_cast<double>(AppSettings::kDefaultGapDurationMs);
  const double settle =
      std::chrono::duration<double, std::milli>(TransitionEngine::kStopSettle).count();
  std::printf(
      "%zu %.1f s songs in-app (44.1/16, 96/24, 48/24, 44.1/16) on %s, the gap setting at its "
      "default (%.0f ms)%s\n",
      std::size(kSongs), seconds, sink, gap, otherStream ? ", another stream open" : "");
  for (int run = 0; run < runs; ++run) {
    testing::ProgramSession session;
    const auto environment = session.environment(
        {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});
    SwitchWatch watch(graph, sink);
    const auto recording = directory.path() / ("run" + std::to_string(run) + ".wav");
    SinkRecording recorder(recording, sink);
    std::this_thread::sleep_for(500ms);
    const auto played = testing::runProgram(
        arguments, environment, std::chrono::seconds(30 + static_cast<int>(seconds) * 8));
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    if (played.status != 0) {
      std::fprintf(stderr, "the program failed: %s\n", played.errors.c_str());
      return 1;
    }
    const auto sounds = soundsIn(samplesOf(recording), kShortestDropout);
    const auto switches = watch.switches();
    std::printf("run %d: %zu stretches of sound; the sink at (clock forced → running):", run,
                sounds.size());
    for (const SeenSwitch& seen : switches) {
      std::printf(" %u/%u in %.1f ms;", seen.rate, seen.bits, seen.milliseconds);
    }
    std::printf("\n");
    // A silence as long as the gap is a transition; anything shorter fell inside a song.
    for (std::size_t i = 1; i < sounds.size(); ++i) {
      const double silence = (sounds[i].first - sounds[i - 1].second) * 1000;
      if (silence >= gap) {
        std::printf(
            "  transition at %6.2f s: silence %6.1f ms = gap %3.0f + stop settle %3.0f + "
            "%5.1f ms\n",
            sounds[i].first, silence, gap, settle, silence - gap - settle);
      } else {
        std::printf("  DROPOUT at %6.2f s: %5.1f ms of silence inside a song\n",
                    sounds[i - 1].second, silence);
      }
    }
  }
  return 0;
}
