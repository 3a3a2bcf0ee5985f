// Not a Google Benchmark: how long a rate switch takes on a running PipeWire sink, through
// the controller (from the setAudioFormat call to its return) beside PipeWire's own time
// (from a bare clock.force-rate write to the sink running at the rate), in the same run.
// Runs in an audio session of its own:
//   scripts/with-audio-session build/bench/pipewire_switch [SWITCHES]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/linux/pipewire/graph_audio_hardware.hpp"
#include "adapters/linux/pipewire/pipewire_graph.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "audio_session_bench.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "fixtures/audio_playback.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr const char* kSink = "test-sink-a";
constexpr std::uint32_t kRates[] = {96000, 44100};

bool runsAt(const GraphState& state, std::uint32_t rate) {
  for (const auto& sink : state.sinks) {
    if (sink.name == kSink) {
      return sink.running && sink.format && sink.format->rate == rate;
    }
  }
  return false;
}

/// PipeWire's own time: a bare write, until the graph reports the sink at the rate.
std::vector<double> bareSwitches(PipeWireGraph& graph, int count) {
  std::mutex mutex;
  std::condition_variable changed;
  GraphState latest = graph.state();
  Subscription changes = graph.observe([&](const GraphState& state) {
    std::lock_guard lock(mutex);
    latest = state;
    changed.notify_all();
  });
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t rate = kRates[i % 2];
    std::unique_lock lock(mutex);
    const auto start = Clock::now();
    graph.forceRate(rate);
    if (!changed.wait_for(lock, std::chrono::seconds(3), [&] { return runsAt(latest, rate); })) {
      std::fprintf(stderr, "the sink did not switch to %u\n", rate);
      std::exit(1);
    }
    times.push_back(Milliseconds(Clock::now() - start).count());
  }
  changes.cancel();
  return times;
}

/// The controller's time, on a real scheduler as the program runs it.
std::vector<double> controllerSwitches(const std::shared_ptr<PipeWireGraph>& graph, int count) {
  auto mainLoop = std::make_shared<MainRunLoop>();
  std::thread mainThread([mainLoop] { mainLoop->run(); });
  std::vector<double> times;
  {
    RealScheduler scheduler(mainLoop);
    auto hardware = std::make_shared<GraphAudioHardware>(graph);
    auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler,
                                                        std::make_shared<RecordingConsole>());
    auto controller =
        SampleRateController::create(manager, scheduler, std::make_shared<RecordingSystemLog>());
    for (int i = 0; i < count; ++i) {
      auto done = std::make_shared<std::promise<bool>>();
      const auto start = Clock::now();
      spawn(scheduler.main(),
            [](std::shared_ptr<SampleRateController> c, double rate,
               std::shared_ptr<std::promise<bool>> result) -> Task<void> {
              bool confirmed = true;
              try {
                co_await c->setAudioFormat(rate, std::nullopt);
              } catch (const std::exception&) {
                confirmed = false;
              }
              result->set_value(confirmed);
            }(controller, kRates[i % 2], done));
      if (!done->get_future().get()) {
        std::fprintf(stderr, "the controller did not switch to %u\n", kRates[i % 2]);
        std::exit(1);
      }
      times.push_back(Milliseconds(Clock::now() - start).count());
    }
    scheduler.shutDown();
  }
  mainLoop->quit();
  mainThread.join();
  return times;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  auto graph = bench::connectOrExit(argv[0]);
  const auto file = std::filesystem::temp_directory_path() / "quorvane-bench-silence.wav";
  testing::writeSilence(file, 48000, 120);
  // Two streams: one stands for the other program that holds the graph running.
  testing::Playback first(file, kSink);
  testing::Playback second(file, kSink);
  for (int i = 0; i < 200 && !runsAt(graph->state(), 48000); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Alternate runs of each, so that a busy moment of the machine weighs on both alike.
  std::vector<double> bare;
  std::vector<double> controlled;
  for (int round = 0; round < 2; ++round) {
    const auto b = bareSwitches(*graph, count / 2);
    bare.insert(bare.end(), b.begin(), b.end());
    const auto c = controllerSwitches(graph, count / 2);
    controlled.insert(controlled.end(), c.begin(), c.end());
  }
  graph->forceRate(0);
  std::filesystem::remove(file);

  bench::report("PipeWire alone (force-rate to running)", bare);
  bench::report("setAudioFormat call to its return", controlled);
  const double added = bench::median(controlled) - bench::median(bare);
  std::printf("the controller adds %.2f ms to PipeWire's own time (ratio %.2f)\n", added,
              bench::median(controlled) / bench::median(bare));
  return 0;
}
