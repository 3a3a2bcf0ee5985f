// Not a Google Benchmark: the silence between two songs of different formats played in-app
// (`quorvane play`), heard at the sink: its output is recorded with pw-record while the
// program plays a 44.1/16 and a 96/24 FLAC tone, and the recording's sound and silence are
// measured, beside the gap setting and the device's switch time (the clock forced → the sink
// running at the rate, watched in the graph) in the same run.
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/in_app_gap [RUNS]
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
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "playback/transition_engine.hpp"
#include "settings/app_settings.hpp"
#include "sink_recording.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

using bench::samplesOf;
using bench::SinkRecording;
using bench::soundsIn;

constexpr const char* kSink = "test-sink-a";
constexpr double kSongSeconds = 2;

/// When the clock was forced to a rate, and when the sink then ran at it.
class SwitchWatch {
 public:
  explicit SwitchWatch(const std::shared_ptr<PipeWireGraph>& graph) {
    changes_ = graph->observe([this](const GraphState& state) {
      std::lock_guard lock(mutex_);
      if (state.forcedRate != 0 && state.forcedRate != forced_) {
        forced_ = state.forcedRate;
        forcedAt_ = WallClock::now();
      }
      for (const auto& sink : state.sinks) {
        if (sink.name == kSink && sink.running && sink.format && forcedAt_ &&
            sink.format->rate == forced_) {
          switches_.push_back(
              std::chrono::duration<double, std::milli>(WallClock::now() - *forcedAt_).count());
          forcedAt_.reset();
        }
      }
    });
  }
  [[nodiscard]] std::vector<double> switches() {
    std::lock_guard lock(mutex_);
    return switches_;
  }

 private:
  std::mutex mutex_;
  std::uint32_t forced_ = 0;
  std::optional<WallClock::time_point> forcedAt_;
  std::vector<double> switches_;
  Subscription changes_;
};

void tone(const std::filesystem::path& path, const std::string& format) {
  const std::string command = "sox -n " + format + " -c 2 '" + path.string() + "' synth " +
                              std::to_string(kSongSeconds) + " sine 440 vol 0.5";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("sox could not make " + path.string());
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto graph = bench::connectOrExit(argv[0]);
  testing::TemporaryDirectory directory;
  const auto first = directory.path() / "first.flac";
  const auto second = directory.path() / "second.flac";
  tone(first, "-r 44100 -b 16");
  tone(second, "-r 96000 -b 24");
  std::printf(
      "two %.1f s songs in-app (44.1 kHz/16 then 96 kHz/24), the gap setting at its "
      "default\n",
      kSongSeconds);
  for (int run = 0; run < runs; ++run) {
    testing::ProgramSession session;
    const auto environment = session.environment(
        {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});
    SwitchWatch watch(graph);
    const auto recording = directory.path() / ("run" + std::to_string(run) + ".wav");
    SinkRecording recorder(recording, kSink);
    std::this_thread::sleep_for(500ms);
    const auto played = testing::runProgram({"play", "--headless", first.string(), second.string()},
                                            environment, 60s);
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    if (played.status != 0) {
      std::fprintf(stderr, "the program failed: %s\n", played.errors.c_str());
      return 1;
    }
    const auto sounds = soundsIn(samplesOf(recording));
    const auto switches = watch.switches();
    if (sounds.size() != 2 || switches.size() < 2) {
      std::fprintf(stderr, "run %d: %zu stretches of sound, %zu switches seen\n", run,
                   sounds.size(), switches.size());
      continue;
    }
    const double silence = (sounds[1].first - sounds[0].second) * 1000;
    const auto gap = static_cast<double>(AppSettings::kDefaultGapDurationMs);
    const double settle =
        std::chrono::duration<double, std::milli>(TransitionEngine::kStopSettle).count();
    const double switchTime = switches.back();
    std::printf(
        "run %d: silence %6.1f ms = gap %3.0f + switch %4.1f + stop settle %3.0f + %5.1f ms; "
        "heard %.3f s and %.3f s of %.1f s songs\n",
        run, silence, gap, switchTime, settle, silence - gap - switchTime - settle,
        sounds[0].second - sounds[0].first, sounds[1].second - sounds[1].first, kSongSeconds);
  }
  return 0;
}
