// The follower on the real runtime with a player that does not answer: the main executor
// (the interface's thread) never waits for it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "audio/sample_rate_controller.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "follower/media_remote_controller.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

/// A player whose pause is answered only after `kHang`, as a player that never answers is
/// after the bus call's time-out; everything else at once.
class HangingMusicApp final : public MusicApp {
 public:
  static constexpr auto kHang = 2s;

  explicit HangingMusicApp(Executor& main) : main_(main) {}

  Subscription observePlayerInfo(NotificationHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return Subscription([this] {
      std::lock_guard lock(mutex_);
      handler_ = nullptr;
    });
  }
  ScriptResult runScript(std::string_view source) override {
    if (source == MusicScripts::kPauseAndRewind) {
      std::this_thread::sleep_for(kHang);
    }
    if (source == MusicScripts::kResume) {
      resumed_.store(true);
    }
    return {};
  }
  void post(UserInfo info) {
    main_.post([this, info = std::move(info)] {
      std::lock_guard lock(mutex_);
      if (handler_) {
        handler_(PlayerInfoNotification{info});
      }
    });
  }
  [[nodiscard]] bool resumed() const { return resumed_.load(); }

 private:
  Executor& main_;
  std::mutex mutex_;
  NotificationHandler handler_;
  std::atomic<bool> resumed_{false};
};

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
  auto music = std::make_shared<HangingMusicApp>(scheduler.main());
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

  music->post({{"PersistentID", std::int64_t{7}},
               {"Name", std::string("Song")},
               {"Album", std::string("Album")},
               {"Artist", std::string("Artist")},
               {"Player State", std::string("Playing")}});
  // Probes of the main executor while the player hangs.
  double slowest = 0;
  const auto probingEnds = WallClock::now() + HangingMusicApp::kHang;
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
      static_cast<long long>(std::chrono::milliseconds(HangingMusicApp::kHang).count()), slowest);
  EXPECT_LT(slowest, 500.0);

  const auto deadline = WallClock::now() + 10s;
  while (!music->resumed() && WallClock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(music->resumed()) << "the switch went on after the player's time-out";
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
