// The shared database's security rules (firestore.rules) on the official emulator, loaded for
// a project of the test's own as `--rules` loads them: the program's own reports pass, forged
// writes are refused. FIRESTORE_EMULATOR_HOST names the emulator; without it the tests skip.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/firestore/firestore_endpoint.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "fixtures/emulator_documents.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCollection = "trackFormats";

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A raw value of the REST API.
json integer(std::int64_t value) {
  return {{"integerValue", std::to_string(value)}};
}
json number(double value) {
  return {{"doubleValue", value}};
}

/// A report's fields as the program writes them, the time left to the service.
json reportFields(json rate, json depth, std::int64_t count) {
  return {{"sampleRate", std::move(rate)},
          {"bitDepth", std::move(depth)},
          {"reportCount", integer(count)}};
}

class FirestoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto host = testing::emulatorHost();
    if (!host) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    host_ = *host;
    config_ = FirestoreConfig{"quorvane-rules-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                              "", host_};
    // The project's name is a path segment: letters, digits and dashes.
    for (char& c : config_.projectId) {
      c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? static_cast<char>(std::tolower(c))
                                                           : '-';
    }
    const std::string rules = fileText(std::string(QUORVANE_SOURCE_DIR) + "/firestore.rules");
    ASSERT_FALSE(rules.empty());
    HttpRequest load;
    load.method = "PUT";
    load.url = "http://" + host_ + "/emulator/v1/projects/" + config_.projectId + ":securityRules";
    load.body = json{{"rules", {{"files", json::array({{{"content", rules}}})}}}}.dump();
    load.headers.emplace_back("Content-Type", "application/json");
    const HttpResponse loaded = http_.perform(load);
    ASSERT_EQ(loaded.status, 200) << loaded.transportError << loaded.body;
  }

  /// Commits one write of `document` as a client would, signed in or not: the status.
  long commit(const std::string& documentId, const json& write, bool signedIn = true) {
    const FirestoreEndpoint endpoint(config_);
    HttpRequest request = endpoint.request("POST", endpoint.documentsMethodUrl("commit"),
                                           json{{"writes", json::array({write})}}.dump());
    if (!signedIn) {
      std::erase_if(request.headers,
                    [](const auto& header) { return header.first == "Authorization"; });
    }
    const HttpResponse response = http_.perform(request);
    last_ = response.body;
    (void)documentId;
    return response.status;
  }
  /// A write of `fields` to the document, with the service's time as "updatedAt" unless
  /// `stampTime` is false.
  json update(const std::string& documentId, const json& fields, bool stampTime = true) const {
    const FirestoreEndpoint endpoint(config_);
    json write{
        {"update", {{"name", endpoint.documentName(kCollection, documentId)}, {"fields", fields}}}};
    if (stampTime) {
      write["updateTransforms"] =
          json::array({{{"fieldPath", "updatedAt"}, {"setToServerValue", "REQUEST_TIME"}}});
    }
    return write;
  }
  json removal(const std::string& documentId) const {
    return {{"delete", FirestoreEndpoint(config_).documentName(kCollection, documentId)}};
  }

  std::string host_;
  FirestoreConfig config_;
  CurlHttpClient http_;
  std::string last_;
};

const std::string kTrack = "tg-0123456789abcdef";

// Each forged write is refused (403), while the same write done right passes: a table over a
// document that holds one report of 96 kHz / 24 bit.
TEST_F(FirestoreRulesTest, ForgedWritesAreRefused) {
  ASSERT_EQ(commit(kTrack, update(kTrack, reportFields(number(96000), integer(24), 1))), 200)
      << last_;
  const json past = {{"timestampValue", "2001-01-01T00:00:00Z"}};
  json withPastTime = reportFields(number(96000), integer(24), 2);
  withPastTime["updatedAt"] = past;
  json withExtraField = reportFields(number(96000), integer(24), 2);
  withExtraField["note"] = json{{"stringValue", "hello"}};
  json withoutCount = reportFields(number(96000), integer(24), 2);
  withoutCount.erase("reportCount");
  const std::string oversized = "tg-" + std::string(100, 'a');
  const std::string localKey = "-6917529027641081856";
  const struct {
    const char* name;
    json write;
    bool signedIn;
  } forged[] = {
      {"a rate as text", update(kTrack, reportFields({{"stringValue", "96000"}}, integer(24), 2)),
       true},
      {"a rate that is no number",
       update(kTrack, reportFields({{"doubleValue", "NaN"}}, integer(24), 2)), true},
      {"an absurd rate", update(kTrack, reportFields(number(9'000'000), integer(24), 2)), true},
      {"an odd rate", update(kTrack, reportFields(number(96001), integer(24), 2)), true},
      {"a depth of 48 bits", update(kTrack, reportFields(number(96000), integer(48), 2)), true},
      {"a depth as a fraction", update(kTrack, reportFields(number(96000), number(24.5), 2)), true},
      {"a count that jumps", update(kTrack, reportFields(number(96000), integer(24), 7)), true},
      {"a count of 0", update(kTrack, reportFields(number(96000), integer(24), 0)), true},
      {"a time in the past", update(kTrack, withPastTime, false), true},
      {"no time at all", update(kTrack, reportFields(number(96000), integer(24), 2), false), true},
      {"a field more", update(kTrack, withExtraField), true},
      {"a field less", update(kTrack, withoutCount), true},
      {"a delete", removal(kTrack), true},
      {"a report unsigned", update(kTrack, reportFields(number(96000), integer(24), 2)), false},
      {"an oversized id", update(oversized, reportFields(number(96000), integer(24), 1)), true},
      {"a local key", update(localKey, reportFields(number(96000), integer(24), 1)), true},
      {"a new document counting 5",
       update("tg-00000000000000ff", reportFields(number(96000), integer(24), 5)), true},
  };
  for (const auto& c : forged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commit(kTrack, c.write, c.signedIn), 403) << last_;
  }
  // Done right, the same vote passes: the count raised by one, or a replacement at 1.
  EXPECT_EQ(commit(kTrack, update(kTrack, reportFields(number(96000), integer(24), 2))), 200)
      << last_;
  EXPECT_EQ(commit(kTrack, update(kTrack, reportFields(number(192000), integer(24), 1))), 200)
      << last_;
  // Reads are open to anyone.
  const FirestoreEndpoint endpoint(config_);
  HttpRequest read = endpoint.request("GET", endpoint.documentUrl(kCollection, kTrack));
  std::erase_if(read.headers, [](const auto& header) { return header.first == "Authorization"; });
  EXPECT_EQ(http_.perform(read).status, 200);
}

// The program's own reports, through its database client and its vote, pass the rules: a
// new track, the same format again, a higher one; and another listener's prefetch reads them.
TEST_F(FirestoreRulesTest, TheProgramsOwnReportsPass) {
  testing::MainLoopThread main;
  RealScheduler& scheduler = main.scheduler();
  auto console = std::make_shared<RecordingConsole>();
  auto log = std::make_shared<RecordingSystemLog>();
  auto database = std::make_shared<FirestoreDocumentDatabase>(config_, main.loop(),
                                                              std::make_shared<CurlHttpClient>());
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  std::shared_ptr<FirebaseFormatService> service;
  main.onMain(
      [&] { service = FirebaseFormatService::create(database, cache, scheduler, console, log); });
  const auto report = [&](std::int64_t depth, double rate) {
    main.onMain([&] { service->reportFormat(kTrack, depth, rate); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (service->pendingReports() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  };
  const auto stored = [&] {
    const FirestoreEndpoint endpoint(config_);
    const HttpResponse response =
        http_.perform(endpoint.request("GET", endpoint.documentUrl(kCollection, kTrack)));
    return json::parse(response.body, nullptr, false);
  };
  report(24, 96000);
  EXPECT_EQ(stored()["fields"]["reportCount"], integer(1)) << stored().dump();
  report(24, 96000);
  EXPECT_EQ(stored()["fields"]["reportCount"], integer(2)) << stored().dump();
  report(24, 192000);
  EXPECT_EQ(stored()["fields"]["sampleRate"], number(192000)) << stored().dump();
  EXPECT_EQ(stored()["fields"]["reportCount"], integer(1));
  EXPECT_TRUE(stored()["fields"]["updatedAt"].contains("timestampValue"));
  EXPECT_TRUE(log->entries().empty() ||
              log->entries().back().message.find("error") == std::string::npos);

  // Another listener, with nothing learnt, finds it under the same key.
  auto theirCache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  std::shared_ptr<FirebaseFormatService> theirs;
  auto found = std::make_shared<std::promise<double>>();
  main.onMain([&] {
    theirs = FirebaseFormatService::create(database, theirCache, scheduler, console, log);
    theirs->prefetchFormat("1234", kTrack, "Track", [found](std::uint32_t /*depth*/, double rate) {
      found->set_value(rate);
    });
  });
  auto rate = found->get_future();
  ASSERT_EQ(rate.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(rate.get(), 192000);
  // A hint for the other listener, not a format learnt on its machine.
  EXPECT_EQ(theirs->hints()->get("1234"), (AudioFormatCache::Format{192000, 24}));
  EXPECT_FALSE(theirCache->getFormat("1234"));
  main.onMain([&] {
    service.reset();
    theirs.reset();
  });
}

}  // namespace
}  // namespace quorvane
