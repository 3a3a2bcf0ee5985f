#include "core/formats/firebase_format_service.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
constexpr const char* kCollection = "trackFormats";

class FirebaseFormatServiceTest : public ::testing::Test {
 protected:
  void report(const std::string& key, std::int64_t depth, double rate) {
    service->reportFormat(key, depth, rate);
    scheduler.runUntilIdle();
  }
  std::optional<TrackFormat> storedFormat(const std::string& key) const {
    auto fields = database->document(kCollection, key);
    return fields ? TrackFormat::fromFields(*fields, scheduler.now()) : std::nullopt;
  }
  void putFormat(const std::string& key, double rate, std::int64_t depth, std::int64_t count) {
    database->putDocument(kCollection, key,
                          TrackFormat{rate, depth, scheduler.now(), count}.toFields());
  }

  ManualScheduler scheduler;
  std::shared_ptr<InMemoryDocumentDatabase> database =
      std::make_shared<InMemoryDocumentDatabase>(scheduler);
  std::shared_ptr<AudioFormatCache> cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  std::shared_ptr<FirebaseFormatService> service =
      FirebaseFormatService::create(database, cache, scheduler, console, systemLog);
};

TEST_F(FirebaseFormatServiceTest, SaysItIsReady) {
  EXPECT_EQ(systemLog->messages("FirebaseFormat"),
            std::vector<std::string>{"FirebaseFormatService initialized"});
}

TEST_F(FirebaseFormatServiceTest, TheFirstReportCreatesTheDocumentAndASameOneCountsUp) {
  report("k", 16, 44100);
  auto first = storedFormat("k");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reportCount, 1);
  const auto fields = *database->document(kCollection, "k");
  EXPECT_TRUE(std::holds_alternative<double>(fields.at("sampleRate")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(fields.at("bitDepth")));
  EXPECT_TRUE(std::holds_alternative<DocumentTimestamp>(fields.at("updatedAt")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(fields.at("reportCount")));

  scheduler.advance(10s);
  report("k", 16, 44100);
  auto second = storedFormat("k");
  EXPECT_EQ(second->reportCount, 2);
  EXPECT_EQ(second->updatedAt - first->updatedAt, 10s);
  EXPECT_EQ(second->sampleRate, 44100);
}

struct Report {
  double rate;
  std::int64_t depth;
};

struct VoteCase {
  const char* name;
  std::vector<Report> reports;
  double storedRate;
  std::int64_t storedDepth;
  std::int64_t storedCount;
  int lowerCountAfter;
};

void PrintTo(const VoteCase& c, std::ostream* os) {
  *os << c.name;
}

class FirebaseVoteTest : public FirebaseFormatServiceTest,
                         public ::testing::WithParamInterface<VoteCase> {};

TEST_P(FirebaseVoteTest, VotesFromA96kHz24BitDocumentWithThreeReports) {
  const VoteCase& c = GetParam();
  putFormat("k", 96000, 24, 3);
  for (const Report& r : c.reports) {
    report("k", r.depth, r.rate);
  }
  const auto stored = storedFormat("k");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sampleRate, c.storedRate);
  EXPECT_EQ(stored->bitDepth, c.storedDepth);
  EXPECT_EQ(stored->reportCount, c.storedCount);
  EXPECT_EQ(service->lowerQualityCount("k"), c.lowerCountAfter);
  EXPECT_EQ(service->lowerQualityCountsKept(), c.lowerCountAfter == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FirebaseVoteTest,
    ::testing::Values(
        VoteCase{"same", {{96000, 24}}, 96000, 24, 4, 0},
        VoteCase{"higherRate", {{192000, 24}}, 192000, 24, 1, 0},
        VoteCase{"higherDepth", {{96000, 32}}, 96000, 32, 1, 0},
        VoteCase{"oneLower", {{44100, 16}}, 96000, 24, 3, 1},
        VoteCase{"fewerBitsIsLower", {{96000, 16}, {96000, 16}}, 96000, 24, 3, 2},
        VoteCase{"threeLowers", {{44100, 16}, {44100, 16}, {44100, 16}}, 44100, 16, 1, 0},
        VoteCase{
            "lowerRateMoreBitsIsLower", {{48000, 32}, {44100, 16}, {88200, 24}}, 88200, 24, 1, 0},
        VoteCase{"sameBreaksTheRun",
                 {{44100, 16}, {44100, 16}, {96000, 24}, {44100, 16}},
                 96000,
                 24,
                 4,
                 1},
        VoteCase{"higherResetsTheRun",
                 {{44100, 16}, {44100, 16}, {192000, 24}, {96000, 24}},
                 192000,
                 24,
                 1,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirebaseFormatServiceTest, ReadsDocumentsOtherClientsWrote) {
  const struct {
    const char* name;
    DocumentFields fields;
    std::int64_t countAfterSameReport;
  } cases[] = {
      {"noReportCount", {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{16}}}, 2},
      {"integerRate",
       {{"sampleRate", std::int64_t{44100}},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{5}}},
       6},
      {"countAtTheTop",
       {{"sampleRate", 44100.0},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::numeric_limits<std::int64_t>::max()}},
       std::numeric_limits<std::int64_t>::max()},
      {"textRate",
       {{"sampleRate", std::string("44100")},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{9}}},
       1},
      {"depthBeyondUInt32",
       {{"sampleRate", 44100.0},
        {"bitDepth", std::int64_t{4294967296}},
        {"reportCount", std::int64_t{9}}},
       1},
      {"negativeDepth",
       {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{-16}}, {"reportCount", std::int64_t{9}}},
       1},
      {"textCount",
       {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{16}}, {"reportCount", std::string("9")}},
       2},
      {"notANumberRate",
       {{"sampleRate", std::numeric_limits<double>::quiet_NaN()},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{9}}},
       1},
      {"infiniteRate",
       {{"sampleRate", std::numeric_limits<double>::infinity()},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{9}}},
       1},
      {"depthBeyondAnyDevice",
       {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{65}}, {"reportCount", std::int64_t{9}}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database->putDocument(kCollection, c.name, c.fields);
    report(c.name, 16, 44100);
    const auto stored = storedFormat(c.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->reportCount, c.countAfterSameReport);
    EXPECT_EQ(stored->sampleRate, 44100);
  }
}

TEST_F(FirebaseFormatServiceTest, AFailedReadIsLoggedAndWritesNothing) {
  database->setReadError(DatabaseError{"UNAVAILABLE", "The service is currently unavailable."});
  report("k", 16, 44100);
  EXPECT_FALSE(database->document(kCollection, "k"));
  const auto entries = systemLog->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].message, "Firebase fetch error: The service is currently unavailable.");
  EXPECT_EQ(entries[1].level, LogLevel::error);
}

TEST_F(FirebaseFormatServiceTest, AFailedWriteIsNeitherLoggedNorRetried) {
  database->setWriteError(DatabaseError{"PERMISSION_DENIED", "denied"});
  report("k", 16, 44100);
  EXPECT_EQ(systemLog->entries().size(), 1u);
  EXPECT_EQ(database->requestCount(), 2);
}

TEST_F(FirebaseFormatServiceTest, KeysThatCannotNameADocumentMakeNoRequest) {
  for (const std::string key : {"", "AC/DC|Back in Black|", "/"}) {
    report(key, 16, 44100);
    bool completed = false;
    service->prefetchFormat(key, "Song", [&](std::uint32_t, double) { completed = true; });
    scheduler.runUntilIdle();
    EXPECT_FALSE(completed);
  }
  EXPECT_EQ(database->requestCount(), 0);
  EXPECT_TRUE(console->lines().empty());
}

struct Prefetched {
  std::uint32_t depth;
  double rate;
  bool operator==(const Prefetched&) const = default;
};

TEST_F(FirebaseFormatServiceTest, PrefetchPrefersTheLocalCacheWithoutARequest) {
  cache->storeFormat("k", 88200, 24);
  std::optional<Prefetched> got;
  service->prefetchFormat("k", "Song", [&](std::uint32_t d, double r) { got = Prefetched{d, r}; });
  EXPECT_EQ(got, (Prefetched{24, 88200}));  // before the call returned
  EXPECT_EQ(database->requestCount(), 0);
  EXPECT_EQ(console->lines(), std::vector<std::string>{"[Next] Song already in cache"});
}

// What the database says is a hint, kept apart from what this machine learnt: anyone may
// write there. Asked again, the hint answers without a request.
TEST_F(FirebaseFormatServiceTest, PrefetchFromTheDatabaseKeepsAHintNotALearntFormat) {
  putFormat("k", 96000, 24, 7);
  std::optional<Prefetched> got;
  service->prefetchFormat("k", std::nullopt, [&](std::uint32_t d, double r) {
    got = Prefetched{d, r};
  });
  EXPECT_FALSE(got);
  scheduler.runUntilIdle();
  EXPECT_EQ(got, (Prefetched{24, 96000}));
  EXPECT_EQ(service->hints()->get("k"), (AudioFormatCache::Format{96000, 24}));
  EXPECT_FALSE(cache->getFormat("k"));
  const int requests = database->requestCount();
  got.reset();
  service->prefetchFormat("k", std::nullopt, [&](std::uint32_t d, double r) {
    got = Prefetched{d, r};
  });
  EXPECT_EQ(got, (Prefetched{24, 96000}));
  EXPECT_EQ(database->requestCount(), requests);
  EXPECT_EQ(console->lines(),
            (std::vector<std::string>{"[Next] Unknown prefetched from firebase, 24 bit, 96.0 kHz",
                                      "[Next] Unknown already prefetched from firebase"}));
}

TEST_F(FirebaseFormatServiceTest, PrefetchSaysWhenNothingUsableIsFound) {
  database->putDocument(kCollection, "text",
                        {{"sampleRate", std::string("44100")}, {"bitDepth", std::int64_t{16}}});
  database->putDocument(
      kCollection, "nan",
      {{"sampleRate", std::numeric_limits<double>::quiet_NaN()}, {"bitDepth", std::int64_t{16}}});
  putFormat("odd rate", 12345, 24, 1);
  putFormat("huge rate", 9'000'000, 24, 1);
  putFormat("deep", 96000, 48, 1);
  const struct {
    const char* key;
    bool failRead;
    const char* line;
  } cases[] = {
      // Anyone can write a document: only a standard format is acted on.
      {"odd rate", false,
       "[Next] Song ignored from firebase: 12.345 kHz, 24 bit is no standard format"},
      {"huge rate", false,
       "[Next] Song ignored from firebase: 9000.0 kHz, 24 bit is no standard format"},
      {"deep", false, "[Next] Song ignored from firebase: 96.0 kHz, 48 bit is no standard format"},
      {"absent", false, "[Next] Song not in firebase"},
      {"text", false, "[Next] Song not in firebase"},
      {"nan", false, "[Next] Song not in firebase"},
      {"absent", true, "[Next] Song firebase error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    database->setReadError(c.failRead ? std::optional(DatabaseError{"UNAVAILABLE", "down"})
                                      : std::nullopt);
    bool completed = false;
    service->prefetchFormat(c.key, "Song", [&](std::uint32_t, double) { completed = true; });
    scheduler.runUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(console->lines().back(), c.line);
    EXPECT_FALSE(cache->getFormat(c.key));
  }
}

TEST_F(FirebaseFormatServiceTest, APrefetchOutlivingTheServiceStillCompletes) {
  putFormat("k", 44100, 16, 1);
  bool completed = false;
  service->prefetchFormat("k", "Song", [&](std::uint32_t, double) { completed = true; });
  service.reset();
  scheduler.runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_FALSE(cache->getFormat("k"));
}

TEST(FirebaseFormatServiceOffTest, WithoutADatabaseNothingIsShared) {
  ManualScheduler scheduler;
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  auto console = std::make_shared<RecordingConsole>();
  auto systemLog = std::make_shared<RecordingSystemLog>();
  auto service = FirebaseFormatService::create(nullptr, cache, scheduler, console, systemLog);
  EXPECT_FALSE(service->isSharing());
  EXPECT_EQ(systemLog->messages("FirebaseFormat").size(), 2u);
  service->reportFormat("k", 16, 44100);
  bool completed = false;
  service->prefetchFormat("k", "Song", [&](std::uint32_t, double) { completed = true; });
  scheduler.runUntilIdle();
  EXPECT_FALSE(completed);
  EXPECT_TRUE(console->lines().empty());
}

}  // namespace
}  // namespace quorvane
