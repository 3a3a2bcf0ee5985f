// The follower's own cost from a track-change notification to the first hardware write,
// on virtual time (no thread hand-offs counted): cache lookup, device check, pause script,
// switching task, controller's reads and the write.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "adapters/sim/simulated_audio_hardware.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// Remembers when the first write after `arm()` happened.
class WriteTimingHardware final : public AudioHardware {
 public:
  explicit WriteTimingHardware(std::shared_ptr<AudioHardware> inner) : inner_(std::move(inner)) {}
  // Forgets the previous round's write, so that the next call to setPropertyData is stamped again.
  // Without it the old stamp would stay and the benchmark's loop would end before running
  // anything.
  void arm() { firstWrite_.reset(); }
  [[nodiscard]] std::optional<SteadyClock::time_point> firstWrite() const { return firstWrite_; }

  OsStatus getPropertyDataSize(AudioObjectId o, const AudioPropertyAddress& a,
                               std::uint32_t& s) override {
    return inner_->getPropertyDataSize(o, a, s);
  }
  OsStatus getPropertyData(AudioObjectId o, const AudioPropertyAddress& a, std::uint32_t& s,
                           void* d) override {
    return inner_->getPropertyData(o, a, s, d);
  }
  OsStatus setPropertyData(AudioObjectId o, const AudioPropertyAddress& a, std::uint32_t s,
                           const void* d) override {
    // Only the first write since arm() is stamped, whatever property it sets, and before it is
    // forwarded, so the inner hardware's own work on that write is not in the figure.
    if (!firstWrite_) {
      firstWrite_ = SteadyClock::now();
    }
    return inner_->setPropertyData(o, a, s, d);
  }
  OsStatus addPropertyListener(AudioObjectId o, const AudioPropertyAddress& a, Executor& q,
                               const AudioListenerToken& l) override {
    return inner_->addPropertyListener(o, a, q, l);
  }
  OsStatus removePropertyListener(AudioObjectId o, const AudioPropertyAddress& a, Executor& q,
                                  const AudioListenerToken& l) override {
    return inner_->removePropertyListener(o, a, q, l);
  }

 private:
  std::shared_ptr<AudioHardware> inner_;
  std::optional<SteadyClock::time_point> firstWrite_;
};

/// Answers every command at once with success and no text.
class SilentMusicApp final : public MusicApp {
 public:
  // The handler is dropped: the benchmark hands its notifications straight to the follower
  // instead.
  Subscription observePlayerInfo(NotificationHandler) override { return {}; }
  void send(PlayerCommand, CommandAnswer answer) override {
    // The answer runs inside send(), before it returns, so no wait for a player enters the
    // measurement. A command sent without an answer callback is accepted too.
    if (answer) {
      answer(ScriptResult{});
    }
  }
};

void BM_NotificationToHardwareWrite(benchmark::State& state) {
  ManualScheduler scheduler;
  auto simulated = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  const AudioObjectId device = simulated->addDevice(SimulatedDevice{
      "DAC", {{44100, 44100}, {96000, 96000}}, 44100, {{linearPcmFormat(44100, 16), {}}}});
  simulated->setDefaultOutputDevice(device);
  // The manager gets the wrapper, not the simulation, so its writes pass the stamp on their way to
  // the device.
  auto hardware = std::make_shared<WriteTimingHardware>(simulated);
  auto console = std::make_shared<RecordingConsole>();
  auto log = std::make_shared<RecordingSystemLog>();
  auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  auto controller = SampleRateController::create(manager, scheduler, log);
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  // The keys match the PersistentID values sent below, and the two rates differ, so each change of
  // track asks for another rate than the last: 96000 for track 1, 44100 for track 2.
  cache->storeFormat("1", 96000, 16);
  cache->storeFormat("2", 44100, 16);
  auto firebase = FirebaseFormatService::create(
      std::make_shared<InMemoryDocumentDatabase>(scheduler), cache, scheduler, console, log);
  auto follower =
      MediaRemoteController::create({std::make_shared<SilentMusicApp>(), scheduler, cache, firebase,
                                     std::make_shared<InMemoryLogStore>(), console});
  follower->setSampleRateController(controller);

  std::int64_t id = 2;  // the first change goes to track 1, which needs a switch
  for (auto _ : state) {
    // Alternates between the two tracks: 2 becomes 1, then 1 becomes 2.
    id = 3 - id;
    const PlayerInfoNotification notification{
        UserInfo{{"PersistentID", id}, {"Name", std::string("Track")}}};
    hardware->arm();
    const auto start = SteadyClock::now();
    follower->handleMusicNotification(notification);
    // Runs queued work item by item until a write is stamped or nothing more runs. The item that
    // writes may go on afterwards, but the figure ends at the stamp, not at the end of this loop.
    while (!hardware->firstWrite() && scheduler.runNext()) {
    }
    // Leaves before the empty optional would be dereferenced below.
    if (!hardware->firstWrite()) {
      state.SkipWithError("the change wrote nothing to the hardware");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*hardware->firstWrite() - start).count());
    // Virtual time, outside the measured interval. Work left over from this change would otherwise
    // run in the next round and be timed, or write, as part of it.
    scheduler.advance(std::chrono::seconds(40));  // finish the change and its detection chain
  }
}
// Manual time makes the reported figure the one given to SetIterationTime, leaving out the set-up
// and the advance in each round.
BENCHMARK(BM_NotificationToHardwareWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane
