// The PipeWire graph and the audio hardware over it, against a PipeWire of the test's own:
// scripts/with-audio-session starts it (see tests/platform/linux/pipewire/CMakeLists.txt).
#include "platform/linux/pipewire/pipewire_graph.hpp"

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "audio/audio_device_manager.hpp"
#include "audio/sample_rate_controller.hpp"
#include "platform/linux/pipewire/graph_audio_hardware.hpp"
#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"
#include "support/temporary_directory.hpp"

extern char** environ;

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The longest one wait for the daemon or the controller may take. A wait whose condition comes
// true returns at once, so the full time is spent only on a failure.
constexpr auto kDeadline = 10s;

/// A WAV file of `seconds` of silence, 16-bit stereo at `rate`.
void writeSilence(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t seconds) {
  // A frame is 4 bytes, two channels of 16 bits: 60 s at 48000 Hz make 48000 * 4 * 60 = 11,520,000
  // bytes.
  const std::uint32_t bytes = rate * 4 * seconds;
  std::ofstream out(path, std::ios::binary);
  // The bytes go out in the host's order, which on a little-endian machine is the order a WAV file
  // uses.
  const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data
  // chunk's header make 36, and the samples come on top.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // The fmt chunk has 16 bytes: PCM (1), two channels, the rate, the bytes a second, 4 bytes a
  // frame and 16 bits a sample.
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  const std::string zeros(bytes, '\0');
  out.write(zeros.data(), bytes);
}

/// A player of the test's own, playing silence to one sink until the test ends.
class Playback {
 public:
  // The player inherits this process's environment, so it reaches the same audio session as the
  // test.
  Playback(const std::filesystem::path& file, const std::string& sink) {
    const std::string target = "--target=" + sink;
    const char* argv[] = {"pw-play", target.c_str(), file.c_str(), nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "pw-play", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
  }
  // Waiting after the signal means that the player has exited, and leaves no zombie, before the
  // next test starts.
  ~Playback() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time.
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

 private:
  pid_t pid_ = 0;
};

class PipeWireGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forcing the clock of the user's own session would change what they hear, so without the
    // variable nothing is connected. TearDown runs after a skip too, which is why it checks
    // `graph`.
    if (std::getenv("PIPEWIRE_RUNTIME_DIR") == nullptr) {
      GTEST_SKIP() << "no audio session of the test's own: run through scripts/with-audio-session";
    }
    graph = PipeWireGraph::connect(5s);
    ASSERT_NE(graph, nullptr);
    // The callback only wakes waitFor, which reads the state from the graph itself. Taking the
    // mutex keeps the notification from falling between waitFor's check and its sleep, where it
    // would be lost.
    graph->onChange([this](const GraphState&) {
      std::lock_guard lock(mutex);
      changed.notify_all();
    });
  }
  void TearDown() override {
    if (graph) {
      graph->forceRate(0);  // the daemon keeps a forced rate after its client is gone
      // The callback uses the mutex and the condition variable, which are destroyed before the
      // graph pointer, so it is taken off while they still exist.
      graph->onChange({});
    }
  }

  /// Waits until the graph's state satisfies `holds`; the state as last seen.
  GraphState waitFor(const std::function<bool(const GraphState&)>& holds) {
    std::unique_lock lock(mutex);
    // A timeout is not reported here: the state is returned either way, and the calling test has
    // to assert on it.
    changed.wait_for(lock, kDeadline, [&] { return holds(graph->state()); });
    return graph->state();
  }
  // The result points into `state`, or is null when no sink has the name. The state has to outlive
  // the pointer, so a temporary must not be passed if the pointer is kept.
  static const GraphSink* sink(const GraphState& state, const std::string& name) {
    for (const auto& s : state.sinks) {
      if (s.name == name) {
        return &s;
      }
    }
    return nullptr;
  }
  // A sink that is listed but idle, or that has no format yet, does not count, whatever rate the
  // clock is set to.
  static bool runsAt(const GraphState& state, const std::string& name, std::uint32_t rate) {
    const GraphSink* s = sink(state, name);
    return s != nullptr && s->running && s->format && s->format->rate == rate;
  }

  testing::TemporaryDirectory directory;
  std::shared_ptr<PipeWireGraph> graph;
  std::mutex mutex;
  std::condition_variable changed;
};

TEST_F(PipeWireGraphTest, ReadsTheSinksTheDefaultAndTheClock) {
  // Waiting for all four sinks keeps the checks below from reading a graph that is still filling.
  const GraphState state = waitFor([](const GraphState& s) { return s.sinks.size() == 4; });
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.defaultSinkName, "test-sink-a");
  ASSERT_NE(state.defaultSink(), nullptr);
  EXPECT_EQ(state.defaultSink()->description, "Test Sink A");
  EXPECT_EQ(state.defaultRate, 48000u);
  EXPECT_EQ(state.forcedRate, 0u);
  EXPECT_EQ(state.allowedRates,
            (std::vector<std::uint32_t>{44100, 48000, 88200, 96000, 176400, 192000}));
  const GraphSink* threeRates = sink(state, "test-alsa-three-rates");
  ASSERT_NE(threeRates, nullptr);
  EXPECT_EQ(threeRates->offeredRates, (std::vector<std::uint32_t>{44100, 48000, 96000}));
}

TEST_F(PipeWireGraphTest, ForcingTheClockSwitchesARunningSink) {
  // The minute of silence outlasts both waits of at most 10 s, so the sink does not fall idle in
  // between.
  writeSilence(directory.path() / "silence.wav", 48000, 60);
  const Playback playing(directory.path() / "silence.wav", "test-sink-a");
  ASSERT_TRUE(runsAt(waitFor([](const GraphState& s) { return runsAt(s, "test-sink-a", 48000); }),
                     "test-sink-a", 48000));

  ASSERT_TRUE(graph->forceRate(96000));
  const GraphState switched =
      waitFor([](const GraphState& s) { return runsAt(s, "test-sink-a", 96000); });
  EXPECT_TRUE(runsAt(switched, "test-sink-a", 96000));
  EXPECT_EQ(switched.forcedRate, 96000u);
  EXPECT_EQ(sink(switched, "test-sink-a")->format->sample.bits, 32u);  // a null sink: float
}

// The controller over the real graph: the change is confirmed once the sink runs at the rate.
TEST_F(PipeWireGraphTest, TheControllerSwitchesThePlayingDefaultSink) {
  writeSilence(directory.path() / "silence.wav", 48000, 60);
  const Playback playing(directory.path() / "silence.wav", "test-sink-a");
  // At 48 kHz, or at the rate an earlier test forced: a running graph keeps it.
  ASSERT_TRUE(waitFor([](const GraphState& s) {
                const GraphSink* a = sink(s, "test-sink-a");
                return a != nullptr && a->running;
              }).connected);

  // The main loop gets a thread of its own because the test thread blocks on the future below and
  // could not run the loop meanwhile.
  auto mainLoop = std::make_shared<MainRunLoop>();
  std::thread mainThread([&mainLoop] { mainLoop->run(); });
  {
    // The inner scope destroys the controller, the manager and the scheduler while the loop still
    // exists; the loop is told to quit after that.
    RealScheduler scheduler(mainLoop);
    auto hardware = std::make_shared<GraphAudioHardware>(graph);
    auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler,
                                                        std::make_shared<RecordingConsole>());
    auto controller =
        SampleRateController::create(manager, scheduler, std::make_shared<RecordingSystemLog>());
    // Shared with the coroutine, so the promise stays valid even if the test stops waiting before
    // the coroutine is done.
    auto result = std::make_shared<std::promise<void>>();
    // The lambda captures nothing and takes its pointers as parameters: parameters are copied into
    // the coroutine's frame, whereas captures would be gone with the temporary lambda at the first
    // suspension.
    spawn(scheduler.main(),
          [](std::shared_ptr<SampleRateController> c,
             std::shared_ptr<std::promise<void>> done) -> Task<void> {
            try {
              co_await c->setAudioFormat(44100, std::nullopt);
              done->set_value();
            } catch (...) {
              done->set_exception(std::current_exception());
            }
          }(controller, result));
    auto confirmed = result->get_future();
    ASSERT_EQ(confirmed.wait_for(kDeadline), std::future_status::ready);
    // get() rethrows what the coroutine caught, so a failed switch shows up here.
    EXPECT_NO_THROW(confirmed.get());
    EXPECT_TRUE(runsAt(graph->state(), "test-sink-a", 44100));
    scheduler.shutDown();
  }
  mainLoop->quit();
  mainThread.join();
}

}  // namespace
}  // namespace quorvane
