// The desktop stays responsive while an update check waits for a server that holds its
// reply: the check's blocking fetch runs on the utility queue of the real scheduler, and the
// Qt event loop that serves the main executor goes on meanwhile.
#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/linux/qt/qt_main_executor.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "core/update/version_reply.hpp"
#include "fixtures/local_http_server.hpp"
#include "runtime/real_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Serves the Qt event loop until `done()` answers true, for `limit` at most.
bool serveUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(UpdateCheckerResponsivenessTest, TheMainExecutorRunsWorkWhileTheServerHoldsItsReply) {
  testing::LocalHttpServer server;
  server.serve(UpdateChecker::kVersionPath, 200, testing::versionReply("9.0.0"));
  server.holdReplies();
  auto main = std::make_shared<QtMainExecutor>();
  RealScheduler scheduler(main);
  auto toolkit = std::make_shared<RecordingInterfaceToolkit>();
  auto checker = UpdateChecker::create({
      .transport = std::make_shared<CurlHttpClient>(CurlHttpClient::Timeouts{2s, 20s}),
      .toolkit = toolkit,
      .systemLog = std::make_shared<RecordingSystemLog>(),
      .scheduler = scheduler,
      .environment = [&server](const std::string& name) -> std::optional<std::string> {
        return name == "QUORVANE_API_URL" ? std::optional(server.baseUrl()) : std::nullopt;
      },
      .runningVersion = "1.0.0",
  });

  checker->checkForUpdates(/*showUpToDateAlert=*/true);
  ASSERT_TRUE(server.waitForRequests(1, 10000ms));
  std::atomic<bool> ran{false};
  main->post([&ran] { ran.store(true); });
  EXPECT_TRUE(serveUntil([&] { return ran.load(); }, 5s)) << "the main executor was blocked";
  EXPECT_TRUE(toolkit->alerts().empty());  // the reply is still held

  server.releaseReplies();
  EXPECT_TRUE(serveUntil([&] { return !toolkit->alerts().empty(); }, 10s));
  scheduler.shutDown();
}

}  // namespace
}  // namespace quorvane
