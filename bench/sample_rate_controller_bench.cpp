// The controller's own cost per setAudioFormat call against a simulated device that
// confirms at once: a full nominal-rate change (hop to the pool, hardware reads, write,
// notification through the main executor, confirmation) and a call that needs no change.
#include <atomic>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

// The flag belongs to the caller's stack frame, so that caller must stay in place until it reads
// true.
Task<void> setAndSignal(std::shared_ptr<SampleRateController> controller, double rate,
                        std::atomic<bool>& done) {
  // Catching the exception lets control reach the store below; otherwise a failed call would leave
  // the waiting thread spinning forever.
  try {
    co_await controller->setAudioFormat(rate, std::nullopt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "setAudioFormat failed: %s\n", e.what());
  }
  done.store(true, std::memory_order_release);
}

class ControllerBench {
 public:
  // The loop's thread starts before this body runs, so the loop may already be turning while the
  // device and controller are set up.
  ControllerBench() : mainThread_([this] { mainLoop_->run(); }) {
    const AudioObjectId device = hardware_->addDevice(SimulatedDevice{
        "DAC", {{44100, 44100}, {48000, 48000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
    hardware_->setDefaultOutputDevice(device);
    hardware_->setRateConfirmation(device, RateConfirmation::after(Duration::zero()));
    auto manager = std::make_shared<AudioDeviceManager>(hardware_, scheduler_,
                                                        std::make_shared<RecordingConsole>());
    controller_ =
        SampleRateController::create(manager, scheduler_, std::make_shared<RecordingSystemLog>());
  }
  ~ControllerBench() {
    controller_.reset();
    // The loop must end before the join can return, and the join must come before the members go:
    // destroying a joinable std::thread terminates the process.
    mainLoop_->quit();
    mainThread_.join();
  }
  ControllerBench(const ControllerBench&) = delete;
  ControllerBench& operator=(const ControllerBench&) = delete;

  void set(double rate) {
    std::atomic<bool> done{false};
    spawn(scheduler_.main(), setAndSignal(controller_, rate, done));
    // Spinning adds no sleep or wake-up delay to the measured time. The acquire load pairs with
    // the release store in setAndSignal.
    while (!done.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::shared_ptr<MainRunLoop> mainLoop_ = std::make_shared<MainRunLoop>();
  RealScheduler scheduler_{mainLoop_};
  std::shared_ptr<SimulatedAudioHardware> hardware_ =
      std::make_shared<SimulatedAudioHardware>(scheduler_.utility());
  std::shared_ptr<SampleRateController> controller_;
  // Declared last because members are initialised in declaration order, and the thread uses
  // mainLoop_ at once.
  std::thread mainThread_;
};

void BM_SetAudioFormatConfirmedAtOnce(benchmark::State& state) {
  ControllerBench bench;
  bool high = false;
  for (auto _ : state) {
    // The device starts at 44100, so the requests run 48000, 44100, 48000 and so on, each
    // differing from the rate before.
    high = !high;
    bench.set(high ? 48000 : 44100);
  }
}
// Wall time is what counts here, since work is handed to the main loop's thread.
BENCHMARK(BM_SetAudioFormatConfirmedAtOnce)->UseRealTime();

void BM_SetAudioFormatNoChangeNeeded(benchmark::State& state) {
  ControllerBench bench;
  for (auto _ : state) {
    // This equals the device's starting rate, so even the first pass asks for no change.
    bench.set(44100);
  }
}
BENCHMARK(BM_SetAudioFormatNoChangeNeeded)->UseRealTime();

}  // namespace
}  // namespace quorvane
