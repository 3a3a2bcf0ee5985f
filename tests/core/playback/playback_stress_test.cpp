// The engine and the coordinator on real threads: plays, stops, pauses, track ends and
// device changes racing one another. The test command runs it under ThreadSanitizer.
// Wall-clock waits are bounded only to fail rather than hang.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/playback/music_player_service.hpp"
#include "core/playback/playback_coordinator.hpp"
#include "core/playback/transition_engine.hpp"
#include "core/settings/app_settings.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr int kPlays = 80;

/// Polls `done` until it holds or `limit` passes.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right even if the system time is changed. The predicate is
  // tested before the deadline, so a condition that already holds succeeds whatever the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The coordinator and the songs are taken by value, so the coroutine keeps them alive after the
// spawning loop has moved on. The counter is a reference and must outlive the task, which the test
// ensures by waiting for the count. It rises only when play returns without throwing.
Task<void> playAndCount(std::shared_ptr<PlaybackCoordinator> coordinator, std::vector<Song> songs,
                        std::size_t index, std::atomic<int>& finished) {
  co_await coordinator->play(std::move(songs), index);
  finished.fetch_add(1);
}

// Owns the handler it awaits, so one wrapper serves both resume and track-ended tasks and the
// caller need not keep them.
Task<void> handleAndCount(Task<void> handler, std::atomic<int>& finished) {
  co_await std::move(handler);
  finished.fetch_add(1);
}

// Three threads drive one coordinator: one starts plays, one issues stops, pauses, resumes and
// track ends, and one swaps the output device. The outcome of a single command is not checked, as
// it depends on the interleaving. What must hold is that all tasks end, states arrive on the main
// loop and a final stop leaves everything idle.
TEST(PlaybackStressTest, RacingCommandsLeaveAConsistentIdleCoordinator) {
  {
    // Declared first, so it is destroyed after the services and hardware that use its scheduler.
    testing::MainLoopThread mainLoopThread;
    RealScheduler& scheduler = mainLoopThread.scheduler();
    const auto& mainLoop = mainLoopThread.sharedLoop();
    auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
    const std::vector<AudioValueRange> rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    const AudioObjectId dac = hardware->addDevice(
        SimulatedDevice{"DAC", rates, 44100, {{linearPcmFormat(44100, 16), {}}}});
    const AudioObjectId headphones = hardware->addDevice(
        SimulatedDevice{"Headphones", rates, 48000, {{linearPcmFormat(48000, 16), {}}}});
    hardware->setDefaultOutputDevice(dac);
    // A rate is confirmed after 1 ms, well inside the 30 ms confirmation timeout given to the
    // controller below.
    hardware->setRateConfirmation(dac, RateConfirmation::after(1ms));
    hardware->setRateConfirmation(headphones, RateConfirmation::after(1ms));

    // Durations are in seconds, so the songs last 30 to 50 ms and reach their ends by themselves
    // during the long pauses between plays.
    const std::vector<Song> songs = {
        {"1", "One", "A", 0.04, std::vector{AudioVariant::highResolutionLossless}},
        {"2", "Two", "A", 0.03, std::vector{AudioVariant::lossless}},
        {"3", "Three", "B", 0.05, std::vector{AudioVariant::lossyStereo}},
    };
    auto player = std::make_shared<SimulatedMusicPlayer>(
        scheduler, songs,
        SimulatedMusicPlayerTiming{.prepare = 1ms, .play = 1ms, .loadVariants = 1ms});
    auto console = std::make_shared<RecordingConsole>();
    auto defaults = std::make_shared<InMemoryDefaultsStore>();
    auto settings = std::make_shared<AppSettings>(defaults);
    settings->gapDurationMs.set(2);
    auto cache = std::make_shared<AudioFormatCache>(defaults, scheduler);

    // The services are built on the main executor, as the program builds them.
    std::shared_ptr<MusicPlayerService> service;
    // Declared outside the posted lambda, which fills them on the main loop. The wait on the built
    // promise orders those writes before the threads below read the pointers.
    std::shared_ptr<AudioDeviceManager> manager;
    std::shared_ptr<SampleRateController> controller;
    std::shared_ptr<TransitionEngine> engine;
    std::shared_ptr<PlaybackCoordinator> coordinator;
    Cancellables cancellables;
    // Counts states delivered anywhere but on the main loop; it must stay zero. It is atomic
    // because a wrong delivery would come from another thread.
    std::atomic<int> statesOffMain{0};
    std::promise<void> built;
    mainLoop->post([&] {
      service = MusicPlayerService::create(player, scheduler, console);
      manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
      manager->startMonitoring();
      controller = SampleRateController::create(
          manager, scheduler, std::make_shared<RecordingSystemLog>(),
          SampleRateControllerTiming{
              .confirmationTimeout = 30ms, .settle = 1ms, .settleAtHighRates = 2ms});
      engine = TransitionEngine::create(service, controller, settings, cache, scheduler, console);
      coordinator = PlaybackCoordinator::create(service, engine, manager, controller, settings,
                                                cache, scheduler, console);
      coordinator->stateChangePublisher()
          .sink(
              [&](const PlaybackState&) { statesOffMain.fetch_add(mainLoop->isCurrent() ? 0 : 1); })
          .storeIn(cancellables);
      built.set_value();
    });
    ASSERT_EQ(built.get_future().wait_for(10s), std::future_status::ready);

    std::atomic<int> playsFinished{0};
    std::atomic<int> handlersStarted{0};
    std::atomic<int> handlersFinished{0};
    std::atomic<bool> running{true};
    // Each thread has its own generator with a fixed seed, so the sequence of random choices
    // repeats between runs although the interleaving does not.
    std::thread players([&] {
      std::mt19937 random(1);
      for (int i = 0; i < kPlays; ++i) {
        // The play is not awaited here, so a later one can overtake it while it is still under
        // way.
        spawn(scheduler.pool(),
              playAndCount(coordinator, songs, random() % songs.size(), playsFinished));
        // Mostly racing one another; now and then long enough for a transition to finish.
        std::this_thread::sleep_for(i % 8 == 7 ? std::chrono::microseconds(150000)
                                               : std::chrono::microseconds(random() % 5000));
      }
    });
    std::thread commands([&] {
      std::mt19937 random(2);
      while (running.load()) {
        // Of 16 picks, 0 stops, 1 to 3 pause, 4 to 7 resume and 8 to 15 report a track end. Stops
        // are rare so that plays get a chance to proceed.
        const auto pick = random() % 16;
        if (pick == 0) {
          coordinator->stop();
        } else if (pick < 4) {
          coordinator->pause();
        } else {
          // Counted before the spawn, so the finished count can't run ahead of the started one.
          handlersStarted.fetch_add(1);
          spawn(scheduler.pool(),
                handleAndCount(pick < 8 ? coordinator->resume() : coordinator->handleTrackEnded(),
                               handlersFinished));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      }
    });
    std::thread devices([&] {
      std::mt19937 random(3);
      bool onDac = true;
      while (running.load()) {
        // Flipped before use: the DAC is already the default, so the first pass goes to the
        // headphones and each pass is a real change.
        onDac = !onDac;
        hardware->setDefaultOutputDevice(onDac ? dac : headphones);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
      }
    });

    // The commands and device changes go on until the last play has ended, so the late plays are
    // raced as well. Only then is the flag cleared and the other two threads joined.
    players.join();
    ASSERT_TRUE(waitUntil([&] { return playsFinished.load() == kPlays; }, 30s))
        << playsFinished.load() << " of " << kPlays << " plays ended";
    running.store(false);
    commands.join();
    devices.join();
    // The commands thread has been joined, so the started count is final and equality means no
    // handler is left.
    ASSERT_TRUE(waitUntil([&] { return handlersFinished.load() == handlersStarted.load(); }, 30s));

    // Quiet down: recoveries and advances already under way end, then a final stop holds.
    std::this_thread::sleep_for(200ms);
    coordinator->stop();
    // Both are polled because the coordinator's state and the engine's flag are separate values
    // and need not settle at the same moment.
    ASSERT_TRUE(waitUntil(
        [&] {
          return coordinator->state().value() == PlaybackState::idle() &&
                 !engine->isTransitioning().value();
        },
        10s))
        << coordinator->state().value().description();
    EXPECT_EQ(statesOffMain.load(), 0);
    EXPECT_LE(engine->transitionLog().size(), TransitionEngine::kMaxLogEntries);

    std::promise<void> released;
    // Let go on the main loop, where they were built: first the subscriptions, whose sink refers
    // to locals of this test, then the coordinator, then the engine it was given.
    mainLoop->post([&] {
      cancellables.clear();
      coordinator.reset();
      engine.reset();
      released.set_value();
    });
    ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
    // Stopped only after the release has run, since that work was posted to this very loop.
    mainLoopThread.stop();
  }
}

}  // namespace
}  // namespace quorvane
