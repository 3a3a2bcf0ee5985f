// The follower on the real runtime with the MPRIS adapter and a player on the test's session
// bus (scripts/with-audio-session) that never answers its method calls: the main executor
// (the interface's thread) never waits for it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/linux/mpris/fake_track_list_player.hpp"
#include "adapters/linux/mpris/mpris_music_app.hpp"
#include "adapters/linux/mpris/mpris_track.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/main_loop_thread.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

/// The adapter's time-out for one call to the player.
constexpr auto kCallTimeout = 2s;

/// Waits up to `limit` for `done()`.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit) {
  const auto deadline = WallClock::now() + limit;
  while (!done() && WallClock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

/// The slowest delay, in milliseconds, between posting work to `executor` and its running,
/// probed every 10 ms for `span`.
double slowestLatency(Executor& executor, std::chrono::milliseconds span) {
  double slowest = 0;
  const auto probingEnds = WallClock::now() + span;
  while (WallClock::now() < probingEnds) {
    auto ran = std::make_shared<std::promise<double>>();
    const auto posted = WallClock::now();
    executor.post([ran, posted] {
      ran->set_value(std::chrono::duration<double, std::milli>(WallClock::now() - posted).count());
    });
    auto latency = ran->get_future();
    if (latency.wait_for(10s) != std::future_status::ready) {
      return 10'000;
    }
    slowest = std::max(slowest, latency.get());
    std::this_thread::sleep_for(10ms);
  }
  return slowest;
}

// A playing track whose format is known: the follower pauses the player, which never
// answers. Meanwhile work posted to the main executor runs at once (the figure is printed; the
// bound asserted is generous), and after the call's time-out the switch goes on, to the
// device's new rate and the player's resume (which it does not answer either).
TEST(MprisFollowerResponsivenessTest, APlayerThatNeverAnswersNeverHoldsTheMainExecutor) {
  if (!testing::inAudioSession()) {
    GTEST_SKIP() << "no session bus of the test's own: run through scripts/with-audio-session";
  }
  testing::FakeTrackListPlayer player(
      "hung", {{"/track/1", "One", "Hours", "Band", "file:///music/one.flac"}}, {},
      {.playbackStatus = "Playing", .answersPlayerCalls = false});
  testing::MainLoopThread mainLoopThread;
  RealScheduler& scheduler = mainLoopThread.scheduler();
  auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  const AudioObjectId device = hardware->addDevice(SimulatedDevice{
      "DAC", {{44100, 44100}, {96000, 96000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
  hardware->setDefaultOutputDevice(device);
  hardware->setRateConfirmation(device, RateConfirmation::after(1ms));
  auto console = std::make_shared<RecordingConsole>();
  auto log = std::make_shared<RecordingSystemLog>();
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  cache->storeFormat(std::to_string(static_cast<std::int64_t>(fileIdentity("/music/one.flac"))),
                     96000, 24);
  std::string error;
  auto music = MprisMusicApp::connect(
      scheduler,
      {.wantedPlayer = "hung", .mpvSocket = std::nullopt, .fileReader = nullptr, .log = nullptr},
      error);
  ASSERT_NE(music, nullptr) << error;
  std::shared_ptr<AudioDeviceManager> manager;
  std::shared_ptr<MediaRemoteController> follower;
  std::shared_ptr<SampleRateController> controller;
  mainLoopThread.onMain([&] {
    manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
    manager->startMonitoring();
    controller = SampleRateController::create(manager, scheduler, log);
    auto database = std::make_shared<InMemoryDocumentDatabase>(scheduler);
    auto firebase = FirebaseFormatService::create(database, cache, scheduler, console, log);
    follower = MediaRemoteController::create(
        {music, scheduler, cache, firebase, std::make_shared<InMemoryLogStore>(), console});
    follower->setSampleRateController(controller);
  });

  const auto paused = [&] { return !player.playerCalls().empty(); };
  ASSERT_TRUE(waitFor(paused, 5000ms)) << "the follower paused the player";
  const auto pauseSent = WallClock::now();
  EXPECT_EQ(player.playerCalls().front(), "Pause");
  const double slowest = slowestLatency(scheduler.main(), kCallTimeout);
  std::printf(
      "the main executor while the player left its pause unanswered for %lld ms: slowest work "
      "item ran %.1f ms after it was posted\n",
      static_cast<long long>(std::chrono::milliseconds(kCallTimeout).count()), slowest);
  EXPECT_LT(slowest, 500.0);

  EXPECT_TRUE(waitFor([&] { return hardware->nominalRate(device) == 96000; }, 5000ms))
      << "the switch went on after the pause's time-out";
  EXPECT_GE(WallClock::now() - pauseSent, kCallTimeout - 100ms);
  EXPECT_TRUE(waitFor([&] { return player.playerCalls().size() == 2; }, 5000ms));
  EXPECT_EQ(player.playerCalls().back(), "Play");
  mainLoopThread.onMain([&] {
    follower.reset();
    controller.reset();
    manager->stopMonitoring();
    manager.reset();
  });
  music.reset();
}

}  // namespace
}  // namespace quorvane
