// Not a Google Benchmark: the program following mpv on the real device, timed from outside.
// mpv plays tracks whose formats are cached, alternating 44.1/16 and 96/24, while another
// program's 48 kHz stream holds the graph; dbus-monitor records the player's signals and the
// program's calls, and the graph is watched for the sink's running rate. Per track change:
// first signal → pause sent, full tags → pause sent, pause → the sink at the new rate (the
// hardware's confirmation), and the change → resume sent. With --stream, mpv plays the same
// tracks over http from a local server (python3's), nothing learnt: each track is known from
// its stream's format; the first signal → the sink at the track's rate is timed too.
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/following_mpv [TRACKS] [--stream]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "audio_session_bench.hpp"
#include "fixtures/audio_playback.hpp"
#include "fixtures/http_file_server.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "support/base64.hpp"
#include "support/track_identity.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;
using WallClock = std::chrono::system_clock;

constexpr const char* kSink = "test-sink-a";

/// dbus-monitor writing the session bus's traffic to a file until it is destroyed.
class BusMonitor {
 public:
  explicit BusMonitor(const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"dbus-monitor", "--session", nullptr};
    if (::posix_spawnp(&pid_, "dbus-monitor", &actions, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
      throw std::runtime_error("cannot start dbus-monitor");
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BusMonitor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

 private:
  pid_t pid_ = 0;
};

/// What the monitor saw, in seconds of the wall clock.
struct BusEvents {
  /// Each metadata signal: when, and the track's url.
  std::vector<std::pair<double, std::string>> metadata;
  std::vector<double> pauses;
  std::vector<double> resumes;
};

double timeIn(const std::string& header) {
  const auto at = header.find("time=");
  return at == std::string::npos ? 0 : std::atof(header.c_str() + at + 5);
}

BusEvents readMonitor(const std::filesystem::path& path) {
  BusEvents events;
  std::ifstream in(path);
  std::string line;
  std::string header;
  bool metadataSignal = false;
  while (std::getline(in, line)) {
    if (line.starts_with("signal ") || line.starts_with("method call ")) {
      header = line;
      metadataSignal =
          line.starts_with("signal ") && line.find("PropertiesChanged") != std::string::npos;
      if (line.starts_with("method call ") && line.find("member=Pause") != std::string::npos) {
        events.pauses.push_back(timeIn(line));
      } else if (line.starts_with("method call ") &&
                 line.find("member=Play") != std::string::npos &&
                 line.find("member=PlayPause") == std::string::npos) {
        events.resumes.push_back(timeIn(line));
      }
      continue;
    }
    auto url = line.find("string \"file://");
    if (url == std::string::npos) {
      url = line.find("string \"http://");
    }
    if (metadataSignal && url != std::string::npos) {
      const auto start = url + 8;
      events.metadata.emplace_back(timeIn(header), line.substr(start, line.rfind('"') - start));
      metadataSignal = false;
    }
  }
  return events;
}

/// The sink's running rate over time, from the graph.
class RateWatch {
 public:
  explicit RateWatch(std::shared_ptr<PipeWireGraph> graph) : graph_(std::move(graph)) {
    changes_ = graph_->observe([this](const GraphState& state) {
      for (const auto& sink : state.sinks) {
        if (sink.name == kSink && sink.running && sink.format) {
          std::lock_guard lock(mutex_);
          if (seen_.empty() || seen_.back().second != sink.format->rate) {
            seen_.emplace_back(
                std::chrono::duration<double>(WallClock::now().time_since_epoch()).count(),
                sink.format->rate);
          }
        }
      }
    });
  }
  /// The first time after `since` that the sink ran at `rate`.
  std::optional<double> reached(std::uint32_t rate, double since) {
    std::lock_guard lock(mutex_);
    for (const auto& [time, seenRate] : seen_) {
      if (time >= since && seenRate == rate) {
        return time;
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<PipeWireGraph> graph_;
  std::mutex mutex_;
  std::vector<std::pair<double, std::uint32_t>> seen_;
  Subscription changes_;
};

std::optional<double> firstAfter(const std::vector<double>& times, double since, double within) {
  for (const double time : times) {
    if (time >= since && time <= since + within) {
      return time;
    }
  }
  return std::nullopt;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool streamed =
      std::find(arguments.begin(), arguments.end(), "--stream") != arguments.end();
  const int count = !arguments.empty() && arguments.front() != "--stream"
                        ? std::max(4, std::atoi(arguments.front().c_str()))
                        : 12;
  auto graph = bench::connectOrExit(argv[0]);
  testing::TemporaryDirectory directory;
  testing::ProgramSession session;
  const auto environment = session.environment(
      {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});

  // The tracks, each on an album of its own (no inference between them), all cached.
  std::vector<std::filesystem::path> tracks;
  std::vector<std::uint32_t> rates;
  std::string cache = "{";
  for (int i = 0; i < count; ++i) {
    const bool high = i % 2 == 1;
    rates.push_back(high ? 96000 : 44100);
    const std::string name = "Track" + std::to_string(i);
    tracks.push_back(testing::makeTrack(
        directory.path(), {name, "Album" + name, "Artist", rates.back(), high ? 24U : 16U, 1.5}));
    cache += std::string(i == 0 ? "" : ",") + "\"" + fileTrackKey(tracks.back().string()) +
             R"(":{"sampleRate":)" + std::to_string(rates.back()) + R"(,"bitDepth":)" +
             (high ? "24" : "16") + R"(,"learnedAt":0})";
  }
  cache += "}";
  std::optional<testing::HttpFileServer> server;
  std::vector<std::filesystem::path> played = tracks;
  if (streamed) {
    server.emplace(directory.path());
    std::transform(tracks.begin(), tracks.end(), played.begin(),
                   [&](const auto& track) { return std::filesystem::path(server->urlOf(track)); });
  } else if (testing::runProgram({"defaults", "write", "AudioFormatCache", "-data",
                                  base64::encode(base64::Bytes(cache.begin(), cache.end()))},
                                 environment)
                 .status != 0) {
    std::fprintf(stderr, "could not write the cache\n");
    return 1;
  }

  testing::writeSilence(directory.path() / "silence.wav", 48000, 600);
  const testing::Playback other(directory.path() / "silence.wav", kSink);
  RateWatch watch(graph);
  const auto monitorFile = directory.path() / "bus.log";
  {
    const BusMonitor monitor(monitorFile);
    testing::ProgramProcess program({"--platform", "linux", "--headless"}, environment);
    testing::MpvProcess mpv(directory.path() / "mpv.socket", played, "pipewire");
    if (!program.waitForLine("Quorvane ", 20s)) {
      std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
      return 1;
    }
    mpv.command(R"({"command": ["set_property", "pause", false]})");
    const bool all = program.waitForLine(
        (streamed ? "[Cache] MISS \"Track" : "[Cache] HIT \"Track") + std::to_string(count - 1),
        120s);
    std::this_thread::sleep_for(1s);
    mpv.stop();
    program.sendSignal(SIGTERM);
    program.waitForExit(20s);
    if (!all) {
      std::fprintf(stderr, "not every track was followed\n");
    }
  }

  const BusEvents events = readMonitor(monitorFile);
  std::vector<double> signalToPause;
  std::vector<double> tagsToPause;
  std::vector<double> pauseToRate;
  std::vector<double> changeToResume;
  std::vector<double> rateToResume;
  std::vector<double> signalToRate;
  std::string lastUrl;
  for (std::size_t i = 0; i < events.metadata.size(); ++i) {
    const double time = events.metadata[i].first;
    const std::string& url = events.metadata[i].second;
    if (url == lastUrl) {
      continue;
    }
    lastUrl = url;
    double lastSignal = time;  // the last of this track's signals before the pause
    const auto pause = firstAfter(events.pauses, time, 2);
    for (std::size_t j = i + 1; j < events.metadata.size() && events.metadata[j].second == url &&
                                pause && events.metadata[j].first <= *pause;
         ++j) {
      lastSignal = events.metadata[j].first;
    }
    const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const auto& path) {
      return url.ends_with(path.filename().string());
    });
    if (!pause || track == tracks.end()) {
      continue;  // no switch for this one (the device already ran at its rate)
    }
    const std::uint32_t rate = rates[static_cast<std::size_t>(track - tracks.begin())];
    if (const auto atRate = watch.reached(rate, time)) {
      signalToRate.push_back((*atRate - time) * 1000);
    }
    signalToPause.push_back((*pause - time) * 1000);
    tagsToPause.push_back((*pause - lastSignal) * 1000);
    const auto resume = firstAfter(events.resumes, *pause, 5);
    const auto reached = watch.reached(rate, *pause - 0.001);
    if (resume) {
      changeToResume.push_back((*resume - time) * 1000);
    }
    if (reached) {
      pauseToRate.push_back((*reached - *pause) * 1000);
      if (resume) {
        rateToResume.push_back((*resume - *reached) * 1000);
      }
    }
  }
  std::printf("following mpv over MPRIS on PipeWire, %d %s tracks, another 48 kHz stream open\n",
              count, streamed ? "streamed (http, nothing learnt)" : "cached");
  bench::report("first signal -> sink at the track's rate", signalToRate);
  bench::report("first signal -> pause sent", signalToPause);
  bench::report("full tags -> pause sent", tagsToPause);
  bench::report("pause sent -> sink at the rate", pauseToRate);
  bench::report("sink at the rate -> resume sent", rateToResume);
  bench::report("track change -> resume sent", changeToResume);
  return signalToPause.empty() ? 1 : 0;
}
