// The cost of one marquee step of the status item with the real Qt font: the window over the
// song text, measured a character at a time, and the whole redraw (text, tool tip, layout).
#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "runtime/manual_scheduler.hpp"
#include "status_bar_world.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// The status bar over the Qt item on virtual time, showing a song of `titleLength` letters.
struct ScrollingStatusBar {
  explicit ScrollingStatusBar(std::size_t titleLength) {
    world.settings->showSongInfo.set(true);
    world.musicPlays(std::string(titleLength, 'a'));
    scheduler.advance(200ms);
  }

  ManualScheduler scheduler;
  bench::StatusBarWorld world{scheduler};
  const std::shared_ptr<StatusBarController>& statusBar = world.statusBar;
};

void BM_MarqueeWindow(benchmark::State& state) {
  ScrollingStatusBar bar(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bar.statusBar->visibleSongText());
  }
}
BENCHMARK(BM_MarqueeWindow)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_MarqueeStep(benchmark::State& state) {
  ScrollingStatusBar bar(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bar.scheduler.advance(300ms);  // one timer tick: offset, text, tool tip, layout
  }
}
BENCHMARK(BM_MarqueeStep)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
