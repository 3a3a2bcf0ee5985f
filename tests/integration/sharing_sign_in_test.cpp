// Signing in to a real project, on the emulator under the repository's rules: a stand-in of
// Identity Toolkit's token endpoint (a small HTTP server of the test's own) hands out tokens
// the emulator takes. The program's reporting runs on virtual time; the requests are real.
// FIRESTORE_EMULATOR_HOST names the emulator; without it the test skips.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "adapters/linux/firestore/anonymous_sign_in.hpp"
#include "adapters/linux/firestore/emulator_sign_in.hpp"
#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "fixtures/emulator_documents.hpp"
#include "fixtures/local_http_server.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSignUpPath = "/v1/accounts:signUp";
const std::string kTrack = "tg-0123456789abcdef";

// The token endpoint out of reach when the program starts (the network not up yet at
// login) and answering a minute later: the report made meanwhile waits and lands in the
// same run, and signing in was tried at growing intervals, never in a storm.
TEST(SharingSignInTest, ReportsResumeOnceTheTokenEndpointAnswers) {
  const auto host = testing::emulatorHost();
  if (!host) {
    GTEST_SKIP() << testing::kNoEmulator;
  }
  const std::string project = "quorvane-sign-in-" + std::to_string(::getpid());
  ASSERT_TRUE(testing::loadRepositoryRules(*host, project));
  testing::LocalHttpServer identity;
  identity.serve(kSignUpPath, 503, R"({"error":{"code":503,"message":"UNAVAILABLE"}})");
  testing::TemporaryDirectory directory;
  ManualScheduler scheduler;
  ThreadPoolExecutor worker("firestore", 1);
  auto log = std::make_shared<RecordingSystemLog>();
  FirestoreConfig config{project, "key", *host};
  config.credentials = std::make_shared<AnonymousSignIn>(
      project, "key", directory.path() / "firebase-sign-in.json",
      std::make_shared<CurlHttpClient>(), log,
      IdentityEndpoints{identity.baseUrl() + kSignUpPath, identity.baseUrl() + "/v1/token"},
      [&scheduler] { return scheduler.now(); });
  auto database = std::make_shared<FirestoreDocumentDatabase>(config, scheduler.main(), worker,
                                                              std::make_shared<CurlHttpClient>());
  auto service = FirebaseFormatService::create(
      database,
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler),
      scheduler, std::make_shared<RecordingConsole>(), log);
  // Runs what is due, and waits for each request on its way to be answered.
  const auto settle = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      scheduler.runUntilIdle();
      std::this_thread::sleep_for(5ms);
    } while (service->pendingReports() > 0 && std::chrono::steady_clock::now() < deadline);
    scheduler.runUntilIdle();
  };

  service->reportFormat(kTrack, 24, 96000);
  std::vector<std::chrono::seconds> signInsAt;
  std::optional<std::chrono::seconds> landedAt;
  for (std::chrono::seconds at{0}; at <= 120s && !landedAt; at += 1s) {
    if (at == 60s) {
      identity.serve(
          kSignUpPath, 200,
          R"({"idToken":")" + EmulatorSignIn::idToken(project, "listenerA") +
              R"(","refreshToken":"refresh-1","expiresIn":"3600","localId":"listenerA"})");
    }
    const std::size_t asked = identity.requestTargets().size();
    settle();
    if (identity.requestTargets().size() > asked) {
      signInsAt.push_back(at);
    }
    const auto documents = testing::emulatorDocuments(*host, project, "trackFormats");
    if (!documents.empty()) {
      landedAt = at;
      EXPECT_EQ(documents[0]["fields"]["sampleRate"]["doubleValue"], 96000.0);
    }
    scheduler.advance(1s);
  }
  ASSERT_TRUE(landedAt) << "the report never landed";
  EXPECT_EQ(*landedAt, 70s) << "the report's own retry after the endpoint came back";
  EXPECT_EQ(signInsAt, (std::vector<std::chrono::seconds>{0s, 10s, 30s, 70s}));
  EXPECT_EQ(testing::emulatorDocuments(*host, project, "listeners").at(0).value("name", ""),
            "projects/" + project + "/databases/(default)/documents/listeners/listenerA");
  std::vector<std::string> said;
  for (const auto& entry : log->entries()) {
    said.push_back(entry.message);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "FirebaseFormatService initialized",
                      "Signing in to the shared database failed for now; it is tried again at "
                      "growing intervals",
                      "Firebase fetch error: Naming trackFormats/" + kTrack +
                          "/votes/{listener} failed: no listener is signed in",
                      "Signed in to the shared database; reports go on"}));
  database.reset();
  service.reset();
}

}  // namespace
}  // namespace quorvane
