// The switch history at its largest: two files of 1 MiB (about 9,000 switches) read back,
// their figures, one switch appended, and one switch kept by a running history after 1,000,
// 9,000 and 100,000 switches (it keeps at most 10,000), with the history window closed and
// open (then each switch is published to it as a change).
#include <deque>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "adapters/linux/history/json_lines_switch_log.hpp"
#include "adapters/sim/in_memory_switch_log.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/history/switch_history.hpp"
#include "core/history/switch_record_json.hpp"
#include "core/history/switch_summary.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

SwitchRecord switchNumber(int i) {
  SwitchRecord record = SwitchRecord::asked(
      std::chrono::system_clock::time_point(std::chrono::minutes(29'000'000 + 4 * i)),
      SwitchReason::cacheHit, {i % 2 == 0 ? 96000.0 : 44100.0, i % 2 == 0 ? 24U : 16U},
      "Track " + std::to_string(i) + "|Some Artist|Some Album", "Track " + std::to_string(i));
  record.from = {i % 2 == 0 ? 44100.0 : 96000.0, i % 2 == 0 ? 16U : 24U};
  record.confirmationMs = 5 + i % 40;
  record.silenceMs = 20 + i % 300;
  record.bitPerfect = i % 10 != 0;
  return record;
}

/// A temporary directory with a full log: both files at the rotation size.
class FullLog {
 public:
  FullLog()
      : log_(std::make_unique<JsonLinesSwitchLog>(directory_.path(),
                                                  std::make_shared<RecordingSystemLog>())) {
    for (int i = 0;
         !std::filesystem::exists(log_->olderPath()) ||
         std::filesystem::file_size(log_->path()) < JsonLinesSwitchLog::kRotationSize - 300;
         ++i) {
      log_->append(switchRecordJson(switchNumber(i)));
    }
  }

  [[nodiscard]] JsonLinesSwitchLog& log() const { return *log_; }

 private:
  testing::TemporaryDirectory directory_;
  std::unique_ptr<JsonLinesSwitchLog> log_;
};

void BM_ReadFullLog(benchmark::State& state) {
  const FullLog full;
  std::size_t records = 0;
  for (auto _ : state) {
    records = switchRecordsOf(full.log().read()).records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadFullLog)->Unit(benchmark::kMillisecond);

void BM_SummaryOfFullLog(benchmark::State& state) {
  const FullLog full;
  const auto records = switchRecordsOf(full.log().read()).records;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SwitchSummary::of(records).lines());
  }
}
BENCHMARK(BM_SummaryOfFullLog)->Unit(benchmark::kMillisecond);

void BM_AppendToFullLog(benchmark::State& state) {
  const FullLog full;
  int i = 0;
  for (auto _ : state) {
    full.log().append(switchRecordJson(switchNumber(i++)));
  }
}
BENCHMARK(BM_AppendToFullLog)->Unit(benchmark::kMicrosecond);

void BM_KeepOneMoreInAFullHistory(benchmark::State& state) {
  ManualScheduler scheduler;
  auto log = std::make_shared<InMemorySwitchLog>();
  for (int i = 0; i < state.range(0); ++i) {
    log->append(switchRecordJson(switchNumber(i)));
  }
  auto history = SwitchHistory::create(log, scheduler);
  // An open window keeps its own copy, changed as the history publishes.
  std::deque<SwitchRecord> shown;
  Subscription window;
  if (state.range(1) != 0) {
    window = history->changes().sink([&shown](const SwitchHistoryChange& change) {
      shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(change.droppedOldest));
      shown.insert(shown.end(), change.added.begin(), change.added.end());
    });
  }
  scheduler.runUntilIdle();
  int i = 0;
  for (auto _ : state) {
    history->record(switchNumber(i++));
    scheduler.runUntilIdle();
  }
  // Bounded, whatever came before: the cost of one more no longer grows with them.
  state.counters["kept"] = static_cast<double>(history->records().size());
}
BENCHMARK(BM_KeepOneMoreInAFullHistory)
    ->ArgNames({"before", "window"})
    ->ArgsProduct({{1'000, 9'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
