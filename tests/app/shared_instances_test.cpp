/*
 * Checks the process-wide AppSettings and UpdateChecker instances over one simulated platform.
 * Both tests call installedSharedPlatform() before touching a shared instance, since that call
 * puts the platform in place. The recorders behind it keep what earlier runs left in them, so the
 * update test measures requests and alerts against a starting count. A check goes from the checker
 * through the manual scheduler to the scripted transport and comes out as an alert and a log line.
 */
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "app/platform.hpp"
#include "core/settings/app_settings.hpp"
#include "core/update/update_checker.hpp"
#include "core/update/update_checker_fixture.hpp"
#include "core/update/version_reply.hpp"
#include "fixtures/scripted_http_transport.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using testing::jsonResponse;
using testing::ScriptedHttpTransport;
using testing::versionReply;

/// The platform the process's single instances are built over. They live for the whole
/// process, so it is installed once and stays installed, also across repeats.
struct SharedPlatform {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  // Whatever is asked, the answer is status 200 with version 0.0.1. The update test relies on the
  // running version not being older than that.
  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(
      [](const HttpRequest&) { return jsonResponse(200, versionReply("0.0.1")); });
  std::shared_ptr<RecordingInterfaceToolkit> toolkit =
      std::make_shared<RecordingInterfaceToolkit>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
};

const SharedPlatform& installedSharedPlatform() {
  // A static local is initialised once, even under concurrent calls. The returned struct shares
  // its objects with the installed platform, so tests see what the instances did.
  static const SharedPlatform installed = [] {
    SharedPlatform shared;
    Platform platform;
    platform.scheduler = shared.scheduler;
    platform.defaults =
        std::make_shared<InMemoryDefaultsStore>(std::map<std::string, DefaultsValue>{
            {"updateServiceBaseURL", std::string("http://svc.test")}});
    platform.systemLog = shared.systemLog;
    platform.interfaceToolkit = shared.toolkit;
    platform.httpTransport = shared.transport;
    Platform::install(platform);
    return shared;
  }();
  return installed;
}

TEST(SharedInstancesTest, TheSettingsAreCreatedOnceUnderConcurrentFirstUse) {
  installedSharedPlatform();
  constexpr int kThreads = 8;
  std::vector<const AppSettings*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element of the presized vector, so no lock is needed; the
    // joins below come before any read.
    threads.emplace_back([&seen, i] { seen[i] = AppSettings::shared().get(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(std::set<const AppSettings*>(seen.begin(), seen.end()).size(), 1u);
  // Eight null pointers would also collapse to a set of size one, so null is ruled out separately.
  EXPECT_NE(seen[0], nullptr);
}

TEST(SharedInstancesTest, TheUpdateCheckerIsOneInstanceOverTheInstalledPlatform) {
  // The instance reads the process environment; the stored base must be the one in effect.
  ::unsetenv(UpdateChecker::kBaseVariable);
  const SharedPlatform& platform = installedSharedPlatform();
  const std::size_t requestsBefore = platform.transport->requests().size();
  const std::size_t alertsBefore = platform.toolkit->alerts().size();

  const auto checker = UpdateChecker::shared();
  EXPECT_EQ(UpdateChecker::shared(), checker);
  EXPECT_EQ(checker->runningVersion(), UpdateChecker::buildVersion());
  checker->checkForUpdates(true);
  platform.scheduler->runUntilIdle();

  const auto requests = platform.transport->requests();
  // Fatal on a mismatch, because back() on an empty vector is undefined.
  ASSERT_EQ(requests.size(), requestsBefore + 1);
  EXPECT_EQ(requests.back().url, "http://svc.test/api/version");
  const auto alerts = platform.toolkit->alerts();
  ASSERT_EQ(alerts.size(), alertsBefore + 1);
  EXPECT_EQ(alerts.back().messageText, "You're Up to Date");
  EXPECT_EQ(platform.systemLog->messages("UpdateChecker").back(),
            "Current: " + checker->runningVersion() + ", Latest: 0.0.1, Update available: false");
}

}  // namespace
}  // namespace quorvane
