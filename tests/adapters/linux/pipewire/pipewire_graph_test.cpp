// The PipeWire graph and the audio hardware over it, against a PipeWire of the test's own:
// scripts/with-audio-session starts it (see tests/adapters/linux/pipewire/CMakeLists.txt).
#include "adapters/linux/pipewire/pipewire_graph.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/linux/pipewire/graph_audio_hardware.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::dumped;
using testing::makeDefault;
using testing::Playback;

constexpr auto kDeadline = 10s;

/// The device manager and the controller over the graph on a real scheduler, as the
/// program runs them.
class RealController {
 public:
  explicit RealController(std::shared_ptr<AudioGraph> graph)
      : hardware(std::make_shared<GraphAudioHardware>(std::move(graph))) {
    onMain([this] {
      manager = std::make_shared<AudioDeviceManager>(hardware, scheduler_,
                                                     std::make_shared<RecordingConsole>());
      manager->startMonitoring();
      controller =
          SampleRateController::create(manager, scheduler_, std::make_shared<RecordingSystemLog>());
    });
  }
  ~RealController() {
    onMain([this] {
      controller.reset();
      manager->stopMonitoring();
      manager.reset();
    });
    main_.stop();
  }
  RealController(const RealController&) = delete;
  RealController& operator=(const RealController&) = delete;

  /// Runs `work` on the main executor and waits for it.
  template <typename Work>
  void onMain(Work work) {
    main_.onMain(std::move(work));
  }

  /// The default devices the manager announces while `change` runs, and in the 300 ms
  /// after (past the time a removed sink still counts, time for a second event were there
  /// one).
  std::vector<AudioObjectId> deviceChangesAround(const std::function<void()>& change) {
    std::mutex heardMutex;
    std::vector<AudioObjectId> heard;
    Subscription watch;
    onMain([&] {
      watch = manager->deviceChangePublisher().sink([&](AudioObjectId device) {
        std::lock_guard lock(heardMutex);
        heard.push_back(device);
      });
    });
    change();
    std::this_thread::sleep_for(300ms);
    onMain([&] { watch.cancel(); });
    std::lock_guard lock(heardMutex);
    return heard;
  }

  /// Waits until the manager, on the main executor, names `description` the default device:
  /// it hears the graph's changes a moment after the graph has them.
  bool waitForDefaultDevice(const std::string& description) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      std::string name;
      onMain([&] { name = manager->defaultOutputDeviceName().value(); });
      if (name == description) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  /// Asks for a format and waits for the answer: empty when the change was confirmed, else
  /// what failed.
  std::string setAudioFormat(double rate, std::optional<std::uint32_t> depth) {
    auto result = std::make_shared<std::promise<std::string>>();
    spawn(scheduler_.main(),
          [](std::shared_ptr<SampleRateController> c, double r, std::optional<std::uint32_t> d,
             std::shared_ptr<std::promise<std::string>> answer) -> Task<void> {
            try {
              co_await c->setAudioFormat(r, d);
              answer->set_value("");
            } catch (const std::exception& e) {
              answer->set_value(e.what());
            }
          }(controller, rate, depth, result));
    auto answer = result->get_future();
    if (answer.wait_for(kDeadline) != std::future_status::ready) {
      return "no answer";
    }
    return answer.get();
  }

  std::shared_ptr<GraphAudioHardware> hardware;
  std::shared_ptr<AudioDeviceManager> manager;
  std::shared_ptr<SampleRateController> controller;

 private:
  testing::MainLoopThread main_;
  RealScheduler& scheduler_ = main_.scheduler();
};

class PipeWireGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inAudioSession()) {
      GTEST_SKIP() << "no audio session of the test's own: run through scripts/with-audio-session";
    }
    graph = PipeWireGraph::connect(5s);
    ASSERT_NE(graph, nullptr);
  }
  void TearDown() override {
    if (graph) {
      // The daemon keeps a forced rate and a sink's format setting after their client is
      // gone: the next test starts from the stock ones.
      graph->restore();
      graph->forceRate(0);
    }
    if (testing::inAudioSession() &&
        dumped("test-sink-a").id != 0) {  // the next test starts from the first default
      makeDefault("test-sink-a");
    }
  }

  /// Plays silence to `sink` until the test ends, and waits until the sink runs, as the daemon
  /// tells it and the graph has heard (a sink that ran in an earlier test still shows that
  /// format a moment as it starts again).
  std::unique_ptr<Playback> play(const std::string& sinkName) {
    const auto file = directory.path() / "silence.wav";
    if (!std::filesystem::exists(file)) {
      testing::writeSilence(file, 48000, 60);
    }
    auto playback = std::make_unique<Playback>(file, sinkName);
    const std::uint32_t rate = dumpedRateBecomesNonZero(sinkName);
    EXPECT_TRUE(waitFor([&](const GraphState& s) { return runsAt(s, sinkName, rate); }).connected);
    return playback;
  }

  /// Waits until the graph's state satisfies `holds`; the state as last seen. Polls: the
  /// graph's one change callback belongs to the hardware over it.
  GraphState waitFor(const std::function<bool(const GraphState&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    GraphState state = graph->state();
    while (!holds(state) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      state = graph->state();
    }
    return state;
  }
  /// The rate pw-dump shows for the sink once `holds` it (0: no rate), or at the deadline.
  static std::uint32_t dumpedRateOnce(const std::string& name,
                                      const std::function<bool(std::uint32_t)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::uint32_t shown = dumped(name).rate;
    while (!holds(shown) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      shown = dumped(name).rate;
    }
    return shown;
  }
  static std::uint32_t dumpedRateBecomesNonZero(const std::string& name) {
    return dumpedRateOnce(name, [](std::uint32_t rate) { return rate != 0; });
  }
  static std::uint32_t dumpedRateBecomes(const std::string& name, std::uint32_t wanted) {
    return dumpedRateOnce(name, [wanted](std::uint32_t rate) { return rate == wanted; });
  }
  static const GraphSink* sink(const GraphState& state, const std::string& name) {
    for (const auto& s : state.sinks) {
      if (s.name == name) {
        return &s;
      }
    }
    return nullptr;
  }
  static bool runsAt(const GraphState& state, const std::string& name, std::uint32_t rate) {
    const GraphSink* s = sink(state, name);
    return s != nullptr && s->running && s->format && s->format->rate == rate;
  }
  static bool runsWith(const GraphState& state, const std::string& name, std::uint32_t rate,
                       std::uint32_t bits) {
    return runsAt(state, name, rate) && sink(state, name)->format->sample.bits == bits;
  }

  testing::TemporaryDirectory directory;
  std::shared_ptr<PipeWireGraph> graph;
};

TEST_F(PipeWireGraphTest, ReadsTheSinksTheDefaultAndTheClock) {
  const GraphState state = waitFor([](const GraphState& s) { return s.sinks.size() == 5; });
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.defaultSinkName, "test-sink-a");
  ASSERT_NE(state.defaultSink(), nullptr);
  EXPECT_EQ(state.defaultSink()->description, "Test Sink A");
  EXPECT_EQ(state.defaultRate, 48000u);
  EXPECT_EQ(state.forcedRate, 0u);
  EXPECT_EQ(state.allowedRates, (std::vector<std::uint32_t>{48000}));  // the stock clock
  const GraphSink* threeRates = sink(state, "test-alsa-three-rates");
  ASSERT_NE(threeRates, nullptr);
  EXPECT_EQ(threeRates->offeredRates, (std::vector<std::uint32_t>{44100, 48000, 96000}));
  // A card's range, not the clock's allowed rates.
  const GraphSink* card = sink(state, "test-alsa-null");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->offeredRates.front(), 44100u);
  EXPECT_GE(card->offeredRates.size(), 6u);
  // A null sink runs in 32-bit float only, which it says before it first runs; an ALSA sink
  // takes any size.
  const GraphSink* nullSink = sink(state, "test-sink-b");
  ASSERT_NE(nullSink, nullptr);
  ASSERT_TRUE(nullSink->format.has_value());
  EXPECT_EQ(nullSink->format->sample, (GraphSampleFormat{32, 4, true}));
  EXPECT_TRUE(nullSink->selectableBits.empty());
  EXPECT_EQ(sink(state, "test-alsa-null")->selectableBits,
            (std::vector<std::uint32_t>{16, 24, 32}));
}

TEST_F(PipeWireGraphTest, ForcingTheClockSwitchesARunningSink) {
  testing::writeSilence(directory.path() / "silence.wav", 48000, 60);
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

// A program's output stream: its process and the format it negotiated, until it ends.
TEST_F(PipeWireGraphTest, FollowsTheProgramsStreamsWithTheirProcessAndFormat) {
  testing::writeSilence(directory.path() / "tone.wav", 96000, 60);
  auto playing = std::make_unique<Playback>(directory.path() / "tone.wav", "test-sink-b");
  const auto pid = playing->pid();
  const auto streamOf = [pid](const GraphState& state) -> const GraphStream* {
    for (const auto& stream : state.streams) {
      if (stream.processId == pid && stream.format) {
        return &stream;
      }
    }
    return nullptr;
  };
  const GraphState state = waitFor([&](const GraphState& s) { return streamOf(s) != nullptr; });
  const GraphStream* stream = streamOf(state);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->format->rate, 96000u);
  EXPECT_EQ(stream->applicationName, "mpv");
  playing.reset();
  EXPECT_EQ(streamOf(waitFor([&](const GraphState& s) { return streamOf(s) == nullptr; })),
            nullptr);
}

// Whose a stream is, as a desktop's programs play: a program on the PulseAudio API (the server
// names the bridge's connection, the stream names the program), a child of the player's
// process (a browser's audio process), and a native client claiming another's pid (not
// believed).
TEST_F(PipeWireGraphTest, AStreamIsItsProgramsThroughTheBridgeFromAChildAndNotByAClaim) {
  const auto tone = directory.path() / "tone.wav";
  testing::writeSilence(tone, 96000, 60);
  constexpr std::int64_t kClaimed = 4242;
  const struct {
    const char* name;
    std::function<std::unique_ptr<Playback>()> start;
  } cases[] = {
      {"overPulse", [&] { return Playback::overPulse(tone, "test-sink-b"); }},
      {"fromChild", [&] { return Playback::fromChild(tone, "test-sink-b"); }},
      {"claiming", [&] { return Playback::claiming(tone, "test-sink-b", kClaimed); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto playing = c.start();
    const PlayerOrigin player{playing->pid(), ""};
    const GraphState state = waitFor([&](const GraphState& s) {
      const GraphStream* stream = s.streamOf(player);
      return stream != nullptr && stream->format->rate == 96000;
    });
    const GraphStream* stream = state.streamOf(player);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->format->rate, 96000u);
    EXPECT_EQ(state.streamOf(PlayerOrigin{kClaimed, ""}), nullptr);
  }
}

// The controller over the real graph: the change is confirmed once the sink runs at the
// rate, though another stream holds the graph at 48 kHz.
TEST_F(PipeWireGraphTest, TheControllerSwitchesTheDefaultSinkUnderAnotherStream) {
  const auto first = play("test-sink-a");
  const auto second = play("test-sink-a");
  ASSERT_TRUE(graph->forceRate(48000));
  ASSERT_TRUE(runsAt(waitFor([](const GraphState& s) { return runsAt(s, "test-sink-a", 48000); }),
                     "test-sink-a", 48000));
  RealController real(graph);

  EXPECT_EQ(real.setAudioFormat(96000, std::nullopt), "");
  EXPECT_TRUE(runsAt(graph->state(), "test-sink-a", 96000));  // already when it returns
  EXPECT_EQ(dumped("test-sink-a").rate, 96000u);
  EXPECT_EQ(real.setAudioFormat(44100, std::nullopt), "");
  EXPECT_EQ(dumped("test-sink-a").rate, 44100u);
}

TEST_F(PipeWireGraphTest, ARateTheDeviceDoesNotOfferLandsOnTheNearestItDoes) {
  makeDefault("test-alsa-three-rates");
  const auto playing = play("test-alsa-three-rates");
  RealController real(graph);
  ASSERT_EQ(real.manager->defaultOutputDeviceName().value(), "ALSA Three Rates");

  EXPECT_EQ(real.setAudioFormat(88200, std::nullopt), "");
  EXPECT_EQ(dumped("test-alsa-three-rates").rate, 96000u);
  EXPECT_EQ(real.controller->confirmedSampleRate().value(), 96000);
}

// An ALSA sink takes the sample size asked for, also at the rate it already runs at.
TEST_F(PipeWireGraphTest, TheBitDepthChangesWhereTheSinkTakesIt) {
  makeDefault("test-alsa-null");
  const auto playing = play("test-alsa-null");
  RealController real(graph);
  ASSERT_TRUE(real.waitForDefaultDevice("ALSA Null Sink"));

  // Confirmed once the sink runs in the new format, as the graph tells it: no later.
  EXPECT_EQ(real.setAudioFormat(96000, 24), "");
  EXPECT_TRUE(runsWith(graph->state(), "test-alsa-null", 96000, 24));
  EXPECT_EQ(dumped("test-alsa-null").format, "S24LE");
  EXPECT_EQ(dumped("test-alsa-null").rate, 96000u);
  EXPECT_EQ(real.setAudioFormat(96000, 16), "");
  EXPECT_TRUE(runsWith(graph->state(), "test-alsa-null", 96000, 16));
  EXPECT_EQ(dumped("test-alsa-null").format, "S16LE");
  EXPECT_EQ(dumped("test-alsa-null").rate, 96000u);
}

// Nothing playing (the player paused for the switch, nothing else open): the change is
// confirmed once the sink is set to start in it, and it does start in it.
TEST_F(PipeWireGraphTest, ASinkNothingPlaysToStartsInTheFormatConfirmedForIt) {
  makeDefault("test-alsa-null");
  play("test-alsa-null").reset();  // it has run, and now nothing plays to it
  ASSERT_TRUE(waitFor([](const GraphState& s) {
                const GraphSink* alsa = sink(s, "test-alsa-null");
                return alsa != nullptr && !alsa->running;
              }).connected);
  RealController real(graph);
  ASSERT_TRUE(real.waitForDefaultDevice("ALSA Null Sink"));

  EXPECT_EQ(real.setAudioFormat(88200, 24), "");
  const auto playing = play("test-alsa-null");
  EXPECT_TRUE(
      runsWith(waitFor([](const GraphState& s) { return runsAt(s, "test-alsa-null", 88200); }),
               "test-alsa-null", 88200, 24));
  EXPECT_EQ(dumped("test-alsa-null").format, "S24LE");
  EXPECT_EQ(dumped("test-alsa-null").rate, 88200u);
}

// The null sink is always 32-bit float: asked for a depth too, it takes the rate alone, as the
// sink confirms.
TEST_F(PipeWireGraphTest, AFixedFormatSinkTakesTheRateAlone) {
  const auto onNullSink = play("test-sink-a");
  RealController real(graph);
  ASSERT_TRUE(real.waitForDefaultDevice("Test Sink A"));
  EXPECT_EQ(real.setAudioFormat(44100, 24), "");
  EXPECT_EQ(dumpedRateBecomes("test-sink-a", 44100), 44100u)
      << "the graph says " << sink(graph->state(), "test-sink-a")->format->rate << ", forced "
      << graph->state().forcedRate;
  EXPECT_EQ(dumped("test-sink-a").format, "F32P");
  EXPECT_EQ(real.controller->currentBitDepth().value(), 32u);
}

TEST_F(PipeWireGraphTest, SwitchingTheDefaultSinkIsOneDeviceChangeAndMovesTheListeners) {
  RealController real(graph);

  const auto heard = real.deviceChangesAround([this] {
    makeDefault("test-sink-b");
    waitFor([](const GraphState& s) { return s.defaultSinkName == "test-sink-b"; });
  });
  EXPECT_EQ(heard, std::vector<AudioObjectId>{GraphAudioHardware::deviceIdOf("test-sink-b")});
  std::string name;
  real.onMain([&] { name = real.manager->defaultOutputDeviceName().value(); });
  EXPECT_EQ(name, "Test Sink B");

  const auto playing = play("test-sink-b");
  EXPECT_EQ(real.setAudioFormat(176400, std::nullopt), "");  // heard on the new device
  EXPECT_EQ(dumped("test-sink-b").rate, 176400u);
}

// The default sink goes (its device unplugged): the default moves to the sink named next in
// one change, never to none between, and the controller follows it there.
TEST_F(PipeWireGraphTest, ADefaultSinkThatVanishesHandsOverToTheNext) {
  testing::TransientSink transient("test-transient", "Transient Sink");
  ASSERT_NE(sink(waitFor([](const GraphState& s) { return sink(s, "test-transient"); }),
                 "test-transient"),
            nullptr);
  makeDefault("test-transient");
  ASSERT_EQ(waitFor([](const GraphState& s) {
              return s.defaultSinkName == "test-transient";
            }).defaultSinkName,
            "test-transient");
  RealController real(graph);

  GraphState after;
  const auto heard = real.deviceChangesAround([&] {
    transient.remove();
    after = waitFor([](const GraphState& s) {
      return s.defaultSink() != nullptr && s.defaultSinkName != "test-transient";
    });
  });
  ASSERT_NE(after.defaultSink(), nullptr);
  EXPECT_EQ(heard,
            std::vector<AudioObjectId>{GraphAudioHardware::deviceIdOf(after.defaultSink()->name)});
  EXPECT_EQ(sink(graph->state(), "test-transient"), nullptr);
  const auto playing = play(after.defaultSink()->name);
  EXPECT_EQ(real.setAudioFormat(192000, std::nullopt), "");
  EXPECT_EQ(dumped(after.defaultSink()->name).rate, 192000u);
}

// The daemon goes away under a request and comes back: the request ends with an error within
// the controller's time-out, and the graph is followed again.
TEST_F(PipeWireGraphTest, TheDaemonGoneAndBackIsFollowedAgain) {
  RealController real(graph);
  testing::audioSession("--stop-pipewire");
  EXPECT_FALSE(waitFor([](const GraphState& s) { return !s.connected; }).connected);
  EXPECT_EQ(AudioDeviceManager::getDefaultOutputDevice(*real.hardware), kAudioObjectUnknown);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_NE(real.setAudioFormat(96000, std::nullopt), "");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);

  testing::audioSession("--start-pipewire");
  const GraphState back = waitFor([](const GraphState& s) {
    return s.connected && s.defaultSink() != nullptr && s.defaultRate != 0;
  });
  ASSERT_TRUE(back.connected);
  ASSERT_NE(back.defaultSink(), nullptr)
      << "default " << back.defaultSinkName.value_or("none") << ", " << back.sinks.size()
      << " sinks, clock at " << back.defaultRate;
  const std::string sinkName = back.defaultSink()->name;  // as WirePlumber remembered it
  const auto playing = play(sinkName);
  EXPECT_EQ(real.setAudioFormat(88200, std::nullopt), "");
  EXPECT_EQ(dumped(sinkName).rate, 88200u);
}

}  // namespace
}  // namespace quorvane
