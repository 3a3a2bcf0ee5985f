// One atomic rewrite of the defaults file (serialise, write, fsync, rename) carrying a
// 4 MB data value, as a large format cache would make it.
#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"

namespace quorvane {
namespace {

void BM_AtomicDefaultsWriteWithDataValue(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  const std::filesystem::path directory = ::mkdtemp(pattern.data());
  JsonFileDefaultsStore store(directory, std::make_shared<RecordingSystemLog>());
  store.setBool("showSongInfo", true);

  Data blob(static_cast<std::size_t>(state.range(0)));
  std::mt19937 random(42);
  for (auto& byte : blob) {
    byte = static_cast<std::uint8_t>(random());
  }
  for (auto _ : state) {
    store.setData("AudioFormatCache", blob);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_AtomicDefaultsWriteWithDataValue)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvane
