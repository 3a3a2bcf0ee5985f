// Wake-ups and CPU of the running status item while nothing happens: once with the song
// info off (nothing should tick), once with a song scrolling as a marquee (one redraw every
// 0.3 s). Runs the real Qt interface (offscreen unless QT_QPA_PLATFORM says otherwise) on
// the real scheduler whose main executor is the Qt event loop.
//
//   interface_idle [SECONDS per scenario, default 5]
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "adapters/linux/qt/qt_main_executor.hpp"
#include "process_usage.hpp"
#include "runtime/real_scheduler.hpp"
#include "status_bar_world.hpp"

namespace quorvane {
namespace {

/// Runs the event loop for `seconds` and prints what it cost.
void measure(const char* scenario, double seconds) {
  const bench::Usage before = bench::currentUsage();
  const auto start = std::chrono::steady_clock::now();
  QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                     &QApplication::quit);
  QApplication::exec();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bench::Usage after = bench::currentUsage();
  // The measuring timer itself costs one wake-up.
  std::printf("%-40s %8.1f wake-ups/s %7.3f %% CPU\n", scenario,
              static_cast<double>(after.contextSwitches - before.contextSwitches - 1) / elapsed,
              100 * (after.cpuSeconds - before.cpuSeconds) / elapsed);
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);

  RealScheduler scheduler(std::make_shared<QtMainExecutor>());
  bench::StatusBarWorld world(scheduler);

  measure("idle, song info off", 1.0);  // settles the start-up work
  measure("idle, song info off", seconds);

  world.settings->showSongInfo.set(true);
  world.musicPlays("A Song Long Enough To Scroll Across The Item");
  measure("song scrolling (marquee every 0.3 s)", 1.0);
  measure("song scrolling (marquee every 0.3 s)", seconds);
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::run(argc, argv);
}
