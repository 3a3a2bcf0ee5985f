// The desktop's runtime as a person feels it:
// - idle wake-ups of the headless runtime (the real scheduler's threads and a main run loop
//   with nothing to do): nothing should wake;
// - the latency of the Qt main executor (the tray's event loop) while an update check waits
//   for a server that holds its reply: work posted to main runs at once (goal: under 50 ms).
//
//   desktop_runtime [SECONDS per scenario, default 3]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/linux/qt/qt_main_executor.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "core/update/version_reply.hpp"
#include "fixtures/local_http_server.hpp"
#include "process_usage.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void measureHeadlessIdle(double seconds) {
  auto main = std::make_shared<MainRunLoop>();
  RealScheduler scheduler(main);
  std::thread mainThread([&main] { main->run(); });
  std::this_thread::sleep_for(200ms);  // the threads settle into their waits
  const bench::Usage before = bench::currentUsage();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const bench::Usage after = bench::currentUsage();
  // This thread's own sleep costs one wake-up.
  std::printf("%-52s %8.1f wake-ups/s %7.3f %% CPU\n", "headless runtime, idle",
              static_cast<double>(after.contextSwitches - before.contextSwitches - 1) / elapsed,
              100 * (after.cpuSeconds - before.cpuSeconds) / elapsed);
  main->quit();
  mainThread.join();
  scheduler.shutDown();
}

void measureLatencyDuringHeldCheck(double seconds) {
  testing::LocalHttpServer server;
  server.serve(UpdateChecker::kVersionPath, 200, testing::versionReply("9.0.0"));
  server.holdReplies();
  auto main = std::make_shared<QtMainExecutor>();
  RealScheduler scheduler(main);
  auto checker = UpdateChecker::create({
      .transport = std::make_shared<CurlHttpClient>(CurlHttpClient::Timeouts{2s, 60s}),
      .toolkit = std::make_shared<RecordingInterfaceToolkit>(),
      .systemLog = std::make_shared<RecordingSystemLog>(),
      .scheduler = scheduler,
      .environment = [&server](const std::string& name) -> std::optional<std::string> {
        return name == "QUORVANE_API_URL" ? std::optional(server.baseUrl()) : std::nullopt;
      },
      .runningVersion = "1.0.0",
  });
  checker->checkForUpdates(/*showUpToDateAlert=*/false);
  server.waitForRequests(1, 10000ms);

  // A prober thread posts to main every 10 ms and the item notes how late it ran.
  std::vector<double> latenciesMs;
  std::atomic<bool> probing{true};
  std::thread prober([&] {
    while (probing.load()) {
      const auto posted = Clock::now();
      main->post([posted, &latenciesMs] {
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
      });
      std::this_thread::sleep_for(10ms);
    }
  });
  QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(seconds * 1000)),
                     &QApplication::quit);
  QApplication::exec();
  probing.store(false);
  prober.join();
  server.releaseReplies();
  scheduler.shutDown();

  std::sort(latenciesMs.begin(), latenciesMs.end());
  if (latenciesMs.empty()) {
    std::printf("main executor during a held update check: no item ran\n");
    return;
  }
  const auto at = [&](double quantile) {
    return latenciesMs[static_cast<std::size_t>(quantile *
                                                static_cast<double>(latenciesMs.size() - 1))];
  };
  std::printf("%-52s %zu posts: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              "main executor latency, update check held", latenciesMs.size(), at(0.5), at(0.99),
              latenciesMs.back());
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  measureHeadlessIdle(seconds);
  measureLatencyDuringHeldCheck(seconds);
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::run(argc, argv);
}
