// The format cache writes its whole dictionary on every store: one store and one load at
// 1k, 10k and 100k entries, into the in-memory store (the cache's own cost) and into the
// defaults file (what a store costs on a desktop).
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

/// A store holding a cache of `entries` tracks, written the way the cache writes it.
std::shared_ptr<InMemoryDefaultsStore> filledStore(std::int64_t entries) {
  std::string json = "{";
  for (std::int64_t i = 0; i < entries; ++i) {
    json += (i > 0 ? ",\"" : "\"") + std::string("Track number ") + std::to_string(i) +
            "|Some Artist|Some Album\":{\"sampleRate\":" + (i % 2 == 0 ? "44100" : "96000") +
            ",\"bitDepth\":" + (i % 2 == 0 ? "16" : "24") + ",\"learnedAt\":788918400.25}";
  }
  json += "}";
  auto store = std::make_shared<InMemoryDefaultsStore>();
  store->setData(AudioFormatCache::userDefaultsKey, Data(json.begin(), json.end()));
  return store;
}

void BM_FormatCacheStoreInMemory(benchmark::State& state) {
  ManualScheduler clock;
  AudioFormatCache cache(filledStore(state.range(0)), clock);
  for (auto _ : state) {
    cache.storeFormat("Track number 7|Some Artist|Some Album", 48000, 24);
  }
}
BENCHMARK(BM_FormatCacheStoreInMemory)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_FormatCacheSaveInMemory(benchmark::State& state) {
  ManualScheduler clock;
  AudioFormatCache cache(filledStore(state.range(0)), clock);
  for (auto _ : state) {
    cache.storeFormat("Track number 7|Some Artist|Some Album", 48000, 24);
    cache.flush();
  }
}
BENCHMARK(BM_FormatCacheSaveInMemory)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_FormatCacheStoreToDefaultsFile(benchmark::State& state) {
  ManualScheduler clock;
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  const std::filesystem::path directory = ::mkdtemp(pattern.data());
  {
    auto fileStore =
        std::make_shared<JsonFileDefaultsStore>(directory, std::make_shared<RecordingSystemLog>());
    fileStore->setValue(AudioFormatCache::userDefaultsKey,
                        *filledStore(state.range(0))->value(AudioFormatCache::userDefaultsKey));
    AudioFormatCache cache(fileStore, clock);
    for (auto _ : state) {
      // One learnt format saved: merged into the stored value and the file rewritten.
      cache.storeFormat("Track number 7|Some Artist|Some Album", 48000, 24);
      cache.flush();
    }
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_FormatCacheStoreToDefaultsFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FormatCacheLoad(benchmark::State& state) {
  ManualScheduler clock;
  auto store = filledStore(state.range(0));
  for (auto _ : state) {
    auto cache = std::make_unique<AudioFormatCache>(store, clock);
    benchmark::DoNotOptimize(cache->size());
    // A start pays for the load alone; the cache goes when the program ends.
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FormatCacheLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What `quorvane cache list` does: every entry in key order, straight from the stored value.
void BM_FormatCacheList(benchmark::State& state) {
  auto store = filledStore(state.range(0));
  for (auto _ : state) {
    std::size_t listed = 0;
    AudioFormatCache::visitStoredFormats(
        *store, [&listed](std::string_view, const AudioFormatCache::Format&) { ++listed; });
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_FormatCacheList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
