// The follower on the real runtime with a player that does not answer: the main executor
// (the interface's thread) never waits for it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "audio/sample_rate_controller.hpp"
#include "fixtures/fake_music_app.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "follower/media_remote_controller.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

/// How long the player takes to answer its pause: as long as a player that never answers
/// takes, until the bus call's time-out.
constexpr auto kHang = 2s;

// The pause of a switch hangs for the player's time-out: meanwhile work posted to the main
// executor runs at once (the figure is printed; the bound asserted is generous), and the
// switch goes on after it, to the device's new rate and the player's resume.
TEST(FollowerResponsivenessTest, APlayerThatDoesNotAnswerNeverHoldsTheMainExecutor) {
  testing::MainLoopThread mainLoopThread;
  RealScheduler& scheduler = mainLoopThread.scheduler();
  auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  const AudioObjectId device = hardware->addDevice(SimulatedDevice{
      "DAC", {{44100, 44100}, {96000, 96000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
  hardware->setDefaultOutputDevice(device);
  hardware->setRateConfirmation(device, RateConfirmation::after(1ms));
  auto console = std::make_shared<RecordingConsole>();
  auto log = std::make_shared<RecordingSystemLog>();
  auto music = std::make_shared<testing::FakeMusicApp>(scheduler.main());
  music->answersOn = &scheduler.userInitiated();  // as an adapter answers: on its own thread
  music->whileRunning = [](std::string_view script) {
    if (script == MusicScripts::kPauseAndRewind) {
      std::this_thread::sleep_for(kHang);
    }
  };
  std::shared_ptr<AudioDeviceManager> manager;
  std::shared_ptr<MediaRemoteController> follower;
  std::shared_ptr<SampleRateController> controller;
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  mainLoopThread.onMain([&] {
    manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
    manager->startMonitoring();
    controller = SampleRateController::create(manager, scheduler, log);
    auto database = std::make_shared<InMemoryDocumentDatabase>(scheduler.main());
    auto firebase = FirebaseFormatService::create(database, cache, scheduler, console, log);
    follower = MediaRemoteController::create(
        {music, scheduler, cache, firebase, std::make_shared<InMemoryLogStore>(), console});
    follower->setSampleRateController(controller);
  });
  cache->storeFormat("7", 96000, 24);

  const UserInfo playing{{"PersistentID", std::int64_t{7}},
                         {"Name", std::string("Song")},
                         {"Album", std::string("Album")},
                         {"Artist", std::string("Artist")},
                         {"Player State", std::string("Playing")}};
  music->post(playing);
  // Probes of the main executor while the player hangs.
  double slowest = 0;
  const auto probingEnds = WallClock::now() + kHang;
  while (WallClock::now() < probingEnds) {
    std::promise<double> ran;
    const auto posted = WallClock::now();
    scheduler.main().post([&ran, posted] {
      ran.set_value(std::chrono::duration<double, std::milli>(WallClock::now() - posted).count());
    });
    auto latency = ran.get_future();
    ASSERT_EQ(latency.wait_for(10s), std::future_status::ready);
    slowest = std::max(slowest, latency.get());
    std::this_thread::sleep_for(10ms);
  }
  std::printf(
      "the main executor while the player hung for %lld ms: slowest work item ran %.1f ms "
      "after it was posted\n",
      static_cast<long long>(std::chrono::milliseconds(kHang).count()), slowest);
  EXPECT_LT(slowest, 500.0);

  const auto deadline = WallClock::now() + 10s;
  while (music->timesRun(MusicScripts::kResume) == 0 && WallClock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(music->timesRun(MusicScripts::kResume), 1)
      << "the switch went on after the player's time-out";
  EXPECT_EQ(hardware->nominalRate(device), 96000);
  mainLoopThread.onMain([&] {
    follower.reset();
    controller.reset();
    manager->stopMonitoring();
    manager.reset();
  });
}

}  // namespace
}  // namespace quorvane
