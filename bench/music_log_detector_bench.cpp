// One detection over 10k log entries of the three subsystems, most of them unrelated lines.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "core/formats/music_log_detector.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

void BM_DetectionOver10kEntries(benchmark::State& state) {
  ManualScheduler scheduler;
  const auto changeTime = scheduler.now();
  auto store = std::make_shared<InMemoryLogStore>();
  const char* subsystems[] = {"com.apple.coreaudio", "com.apple.coremedia", "com.apple.Music"};
  for (int i = 0; i < 10000; ++i) {
    std::string message = "playback status update " + std::to_string(i) + " buffer level nominal";
    // One entry in 100 carries a format; as 100 % 3 is 1, these rotate through the subsystems (i =
    // 0, 100, 200 use indexes 0, 1, 2).
    if (i % 100 == 0) {
      message = "fpfs_ReportAudioPlaybackThroughFigLog: [SampleRate 96000] [BitDepth 24]";
    }
    // Integer division puts four entries in each millisecond, so the last (i = 9999) is stamped
    // 2499 ms after changeTime.
    store->append(subsystems[i % 3], "Music",
                  StoredLogEntry{true, changeTime + std::chrono::milliseconds(i / 4), message});
  }
  // Moves the manual clock beyond that last stamp, so no entry lies in the future when detection
  // runs.
  scheduler.advance(3s);
  MusicLogDetector detector(store, scheduler, std::make_shared<RecordingConsole>());
  // Filling the store stays outside the timed loop; each pass repeats the detection from the same
  // changeTime.
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.detectFormatFromLogs(changeTime));
  }
}
BENCHMARK(BM_DetectionOver10kEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
