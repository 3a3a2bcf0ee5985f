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

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

constexpr const char* kSink = "test-sink-a";
constexpr int kRecordRate = 48000;
constexpr double kSongSeconds = 2;
/// Below this the recording counts as silence (-40 dBFS).
constexpr double kSilence = 0.01 * 32767;
/// Silence shorter than this inside a song is no gap.
constexpr double kShortestGap = 0.02;

/// pw-record capturing what the sink plays, mono 16-bit at 48 kHz, until destroyed.
class SinkRecording {
 public:
  explicit SinkRecording(const std::filesystem::path& file) {
    const std::string rate = std::to_string(kRecordRate);
    const char* argv[] = {
        "pw-record", "--target",   kSink,        "-P", "{ stream.capture.sink = true }",
        "--rate",    rate.c_str(), "--channels", "1",  "--format",
        "s16",       file.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "pw-record", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      throw std::runtime_error("cannot start pw-record");
    }
  }
  ~SinkRecording() { stop(); }
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  void stop() {
    if (pid_ != 0) {
      ::kill(pid_, SIGINT);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

/// The samples of a 16-bit mono WAV file.
std::vector<std::int16_t> samplesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 12;  // after "RIFF", its size and "WAVE"
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += 8;
    if (id == "data") {
      const std::size_t end = std::min(bytes.size(), at + size);
      std::vector<std::int16_t> samples((end - at) / 2);
      std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
      return samples;
    }
    at += size + (size % 2);
  }
  return {};
}

/// The stretches of sound in `samples`, in seconds from the start.
std::vector<std::pair<double, double>> soundsIn(const std::vector<std::int16_t>& samples) {
  std::vector<std::pair<double, double>> sounds;
  std::optional<std::size_t> start;
  std::size_t lastLoud = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<double>(samples[i])) < kSilence) {
      continue;
    }
    if (start && static_cast<double>(i - lastLoud) / kRecordRate > kShortestGap) {
      sounds.emplace_back(static_cast<double>(*start) / kRecordRate,
                          static_cast<double>(lastLoud) / kRecordRate);
      start.reset();
    }
    if (!start) {
      start = i;
    }
    lastLoud = i;
  }
  if (start) {
    sounds.emplace_back(static_cast<double>(*start) / kRecordRate,
                        static_cast<double>(lastLoud) / kRecordRate);
  }
  return sounds;
}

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
    SinkRecording recorder(recording);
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
