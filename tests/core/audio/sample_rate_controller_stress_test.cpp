// Concurrent requests racing confirmations, time-outs and changes made elsewhere, on real
// threads; the test command runs it under ThreadSanitizer too. Waits are bounded only to
// fail rather than hang.
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Shared out among three caller threads, 100 requests each.
constexpr int kRequests = 300;

// Collects the end of each request from whichever thread it happens on. The counters are atomic;
// finished and errors are guarded by the mutex.
struct Completions {
  std::array<std::atomic<int>, kRequests> count{};
  std::mutex mutex;
  std::condition_variable allDone;
  int finished = 0;
  std::set<std::string> errors;

  void record(int index, const std::string& error) {
    // Counted before finished is raised under the lock, so when waitForAll() returns true the
    // counts behind that total are visible to the waiting thread.
    count[static_cast<std::size_t>(index)].fetch_add(1);
    std::lock_guard lock(mutex);
    ++finished;
    if (!error.empty()) {
      errors.insert(error);
    }
    allDone.notify_all();
  }
  bool waitForAll() {
    std::unique_lock lock(mutex);
    return allDone.wait_for(lock, 60s, [this] { return finished >= kRequests; });
  }
};

// The controller is taken by value, so the coroutine keeps it alive while suspended. Completions
// is only referenced and must outlive every request.
Task<void> requestAndRecord(std::shared_ptr<SampleRateController> controller, double rate,
                            std::optional<std::uint32_t> depth, int index,
                            Completions& completions) {
  std::string error;
  try {
    co_await controller->setAudioFormat(rate, depth);
  } catch (const std::exception& e) {
    error = e.what();
  }
  completions.record(index, error);
}

TEST(SampleRateControllerStressTest, EveryRacingRequestEndsExactlyOnce) {
  {
    testing::MainLoopThread mainLoopThread;
    RealScheduler& scheduler = mainLoopThread.scheduler();
    auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
    const std::vector<AudioValueRange> rates = {
        {44100, 44100}, {48000, 48000}, {96000, 96000}, {192000, 192000}};
    const AudioObjectId device = hardware->addDevice(
        SimulatedDevice{"DAC", rates, 44100, {{linearPcmFormat(44100, 16), {}}}});
    hardware->setDefaultOutputDevice(device);
    // A confirmation after 1 ms is well within the 30 ms time-out set below, so a request fails by
    // time-out only when its confirmation is withheld or displaced.
    hardware->setRateConfirmation(device, RateConfirmation::after(1ms));

    auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler,
                                                        std::make_shared<RecordingConsole>());
    auto controller = SampleRateController::create(
        manager, scheduler, std::make_shared<RecordingSystemLog>(),
        SampleRateControllerTiming{
            .confirmationTimeout = 30ms, .settle = 2ms, .settleAtHighRates = 3ms});

    Completions completions;
    std::atomic<bool> stop{false};
    std::thread elsewhere([&] {
      // Fixed seeds make the picks repeatable; how the threads interleave still differs from run
      // to run.
      std::mt19937 random(7);
      while (!stop.load()) {
        hardware->changeNominalRateElsewhere(device, rates[random() % rates.size()].mMinimum);
        // About one round in four turns confirmations off until a later round turns them on again,
        // which drives some requests towards the time-out.
        hardware->setRateConfirmation(
            device, random() % 4 == 0 ? RateConfirmation::never() : RateConfirmation::after(1ms));
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<std::thread> callers;
    for (int thread = 0; thread < 3; ++thread) {
      callers.emplace_back([&, thread] {
        std::mt19937 random(static_cast<unsigned>(thread));
        // Steps of three from the thread's own number give disjoint indices: 0, 3, 6 and so on,
        // then 1, 4, 7, then 2, 5, 8. Each slot in count therefore belongs to one request.
        for (int i = thread; i < kRequests; i += 3) {
          const double rate = rates[random() % rates.size()].mMinimum;
          const auto depth = random() % 3 == 0 ? std::optional<std::uint32_t>(24) : std::nullopt;
          // Even indices start on the main executor and odd ones on the user-initiated one, so
          // requests enter the controller from different threads.
          Executor& from = (i % 2 == 0) ? scheduler.main() : scheduler.userInitiated();
          spawn(from, requestAndRecord(controller, rate, depth, i, completions));
          if (i % 10 == 0) {
            std::this_thread::sleep_for(2ms);
          }
        }
      });
    }
    for (auto& caller : callers) {
      caller.join();
    }
    // Joining the callers only means that the requests were spawned; their ends arrive later, on
    // the executors.
    ASSERT_TRUE(completions.waitForAll());
    // Stopped only now, so that changes from elsewhere go on for as long as requests are open.
    stop.store(true);
    elsewhere.join();

    for (int i = 0; i < kRequests; ++i) {
      // The total alone could hide one request ending twice and another never, so each is checked
      // by itself.
      EXPECT_EQ(completions.count[static_cast<std::size_t>(i)].load(), 1) << "request " << i;
    }
    for (const auto& error : completions.errors) {
      // Being replaced by a newer request and running out of time are the only failures a race may
      // cause.
      EXPECT_TRUE(error == "superseded" || error == "changeTimeout") << error;
    }
    EXPECT_FALSE(controller->isChangingSampleRate().value());
    EXPECT_FALSE(controller->pendingTargetRate());
    // Stops the loop while the controller, manager and hardware still exist; declared after
    // mainLoopThread, they are destroyed before it.
    mainLoopThread.stop();
  }
}

}  // namespace
}  // namespace quorvane
