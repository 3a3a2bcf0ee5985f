/*
 * Checks the sharing of track formats through a document database, with listeners voting on each
 * track's format and other listeners reading the result. A report goes into a queue, waits its
 * turn, reads the track's document and commits the vote together with the new tally. A prefetch
 * asks the local cache first, then the hints already fetched, then the database, and completes
 * only with a format that can be used. Database, clock, console and log are all simulated, so
 * requests, commits and printed lines can be counted exactly. Work is done when the scheduler
 * runs, so most checks follow a call that runs or advances it.
 */
#include "core/formats/firebase_format_service.hpp"

#include <limits>
#include <map>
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
  /// Reports as `listener` (the database's own listener unless named), waiting out the
  /// pause between a listener's reports.
  void report(const std::string& key, std::int64_t depth, double rate,
              const std::string& listener = InMemoryDocumentDatabase::kSimulatedListener) {
    serviceOf(listener)->reportFormat(key, depth, rate);
    scheduler.advanceUntilIdle();
  }
  // Each listener has a service of its own, and so its own queue and pause, while all of them
  // share one database. Returns a reference into the map, which stays valid when more listeners
  // are added.
  std::shared_ptr<FirebaseFormatService>& serviceOf(const std::string& listener) {
    if (listener == InMemoryDocumentDatabase::kSimulatedListener) {
      return service;
    }
    auto& other = others[listener];
    // Looking up an unknown listener has just put an empty pointer in the map; it is filled on
    // first use.
    if (!other) {
      other = FirebaseFormatService::create(database->asListener(listener), cache, scheduler,
                                            console, systemLog);
    }
    return other;
  }
  // Gives nothing both for an absent document and for one whose fields make no readable format.
  std::optional<TrackFormat> storedFormat(const std::string& key) const {
    auto fields = database->document(kCollection, key);
    return fields ? TrackFormat::fromFields(*fields, scheduler.now()) : std::nullopt;
  }
  DocumentCounts storedCounts(const std::string& key) const {
    const auto fields = database->document(kCollection, key);
    // Points into the local copy of the fields, so the counts are copied out before that copy
    // goes. An absent document, no counts and counts of another type all give an empty tally.
    const auto* counts = fields && fields->contains("counts")
                             ? std::get_if<DocumentCounts>(&fields->at("counts"))
                             : nullptr;
    return counts ? *counts : DocumentCounts{};
  }
  void putFormat(const std::string& key, double rate, std::int64_t depth, std::int64_t count) {
    // Writes past the service, as another program could, so no vote is cast and no report is
    // queued.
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
  // Must be declared after the members above, because it is built from them in order of
  // declaration. Creating it logs one line, which later tests count along with their own.
  std::shared_ptr<FirebaseFormatService> service =
      FirebaseFormatService::create(database, cache, scheduler, console, systemLog);
  std::map<std::string, std::shared_ptr<FirebaseFormatService>> others;
};

TEST_F(FirebaseFormatServiceTest, SaysItIsReady) {
  EXPECT_EQ(systemLog->messages("FirebaseFormat"),
            std::vector<std::string>{"FirebaseFormatService initialized"});
}

// A report is the listener's vote: its own vote document, its own report stamp, and the
// track's tally, all in one commit; the track's document keeps the fields every reader reads.
TEST_F(FirebaseFormatServiceTest, AReportIsTheListenersVoteCommittedWithTheTally) {
  report("k", 16, 44100);
  const auto first = storedFormat("k");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sampleRate, 44100);
  EXPECT_EQ(first->bitDepth, 16);
  EXPECT_EQ(first->reportCount, 1);
  const auto track = *database->document(kCollection, "k");
  // A whole rate such as 44100 must still be stored as a floating-point number, and the depth as
  // an integer.
  EXPECT_TRUE(std::holds_alternative<double>(track.at("sampleRate")));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(track.at("bitDepth")));
  EXPECT_EQ(std::get<DocumentTimestamp>(track.at("updatedAt")), scheduler.now());
  // Rate and depth are padded with zeros to six and two digits, so that comparing the texts also
  // compares the numbers. Without this "96000" would come after "192000".
  EXPECT_EQ(track.at("counts"), DocumentValue(DocumentCounts{{"044100-16", 1}}));
  EXPECT_EQ(track.at("ranking"), DocumentValue(DocumentTexts{"044100-16"}));
  // The vote is a document beneath the track's own, one for each listener, which is what lets a
  // later report find and move that listener's earlier vote.
  const auto vote =
      database->document(DocumentPath{{{kCollection, "k"}, {"votes", DocumentPath::kListener}}});
  ASSERT_TRUE(vote);
  EXPECT_EQ(vote->at("format"), DocumentValue(std::string("044100-16")));
  EXPECT_TRUE(std::holds_alternative<DocumentTimestamp>(vote->at("at")));
  const auto listener = database->document(DocumentPath{{{"listeners", DocumentPath::kListener}}});
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->at("lastTrack"), DocumentValue(std::string("k")));
  // Vote, listener's stamp and tally make a single commit, so the tally cannot be stored without
  // the vote it counts.
  EXPECT_EQ(database->commitCount(), 1);

  // The same listener's same report again counts nothing and writes nothing.
  report("k", 16, 44100);
  EXPECT_EQ(storedFormat("k")->reportCount, 1);
  EXPECT_EQ(database->commitCount(), 1);
}

struct Vote {
  const char* listener;
  double rate;
  std::int64_t depth;
};

// Listeners' votes, each listener's counted once: the format most listeners hold is
// published, a higher one among equals; a listener that learnt another format moves its one
// vote (a day after its last).
TEST_F(FirebaseFormatServiceTest, TheFormatMostListenersHoldIsPublished) {
  // The name is also the track's key, which keeps the tallies of the cases apart although they
  // share listeners. The count expected is the winner's votes, not all votes: with two for 44100
  // and one for 192000 it is 2. In a tie of one each, 48000 beats 44100 and has a count of 1.
  const struct {
    const char* name;
    std::vector<Vote> votes;
    double rate;
    std::int64_t depth;
    std::int64_t count;
    DocumentCounts counts;
  } cases[] = {
      {"three alike",
       {{"a", 96000, 24}, {"b", 96000, 24}, {"c", 96000, 24}},
       96000,
       24,
       3,
       {{"096000-24", 3}}},
      {"two true, one wrong and higher",
       {{"a", 44100, 16}, {"x", 192000, 24}, {"b", 44100, 16}},
       44100,
       16,
       2,
       {{"044100-16", 2}, {"192000-24", 1}}},
      {"a tie goes to the higher",
       {{"a", 44100, 16}, {"b", 48000, 16}},
       48000,
       16,
       1,
       {{"044100-16", 1}, {"048000-16", 1}}},
      {"more bits at one rate are higher",
       {{"a", 96000, 16}, {"b", 96000, 24}},
       96000,
       24,
       1,
       {{"096000-16", 1}, {"096000-24", 1}}},
      {"one listener many times",
       {{"x", 192000, 24},
        {"x", 192000, 24},
        {"a", 44100, 16},
        {"b", 44100, 16},
        {"x", 192000, 24}},
       44100,
       16,
       2,
       {{"044100-16", 2}, {"192000-24", 1}}},
      {"a rate alone", {{"a", 96000, 0}}, 96000, 0, 1, {{"096000-00", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Vote& v : c.votes) {
      // Each report is waited out before the next, so the votes arrive in the order listed and
      // none replaces another in the queue.
      report(c.name, v.depth, v.rate, v.listener);
    }
    const auto stored = storedFormat(c.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sampleRate, c.rate);
    EXPECT_EQ(stored->bitDepth, c.depth);
    EXPECT_EQ(stored->reportCount, c.count);
    // The losing formats must stay in the tally, since a later vote can still bring one of them to
    // the front.
    EXPECT_EQ(storedCounts(c.name), c.counts);
  }
}

TEST_F(FirebaseFormatServiceTest, AListenerMovesItsOneVoteADayAfterItsLast) {
  report("k", 24, 96000, "a");
  // Now one vote each: 096000-24 and 044100-16.
  report("k", 16, 44100, "b");
  EXPECT_EQ(storedFormat("k")->sampleRate, 96000) << "a tie goes to the higher";
  // Would make it two to none, but this listener's last vote on the track is less than the
  // interval old.
  report("k", 16, 44100, "a");
  EXPECT_EQ(storedCounts("k"), (DocumentCounts{{"044100-16", 1}, {"096000-24", 1}}))
      << "changed within the day: kept as it was";
  // Moves the clock by the whole interval, after which the same report is accepted.
  scheduler.advance(FirebaseFormatService::kVoteChangeInterval);
  report("k", 16, 44100, "a");
  // The vote moved instead of being added: the total stays 2, and the format that lost its last
  // vote leaves the tally instead of staying there with 0.
  EXPECT_EQ(storedCounts("k"), (DocumentCounts{{"044100-16", 2}}));
  EXPECT_EQ(storedFormat("k")->sampleRate, 44100);
  EXPECT_EQ(storedFormat("k")->reportCount, 2);

  // A rate voted alone, and then with its depth, tells more at once.
  report("r", 0, 96000, "a");
  // Depth 0 stands for a rate without a known depth. Filling in the depth at the same rate moves
  // the vote from 096000-00 to 096000-24 with no wait for the day to pass.
  report("r", 24, 96000, "a");
  EXPECT_EQ(storedCounts("r"), (DocumentCounts{{"096000-24", 1}}));
}

// A document of the earlier shape is one listener's vote for its format, however many
// reports it counted; one that holds no readable format counts none.
TEST_F(FirebaseFormatServiceTest, ADocumentOfTheEarlierShapeIsOneVote) {
  // Every case then gets one new vote for 44100 at 16 bits. Where the old format is the same the
  // tally becomes 2, even with a report count of 5. The largest possible count also weighs as one
  // vote, so adding to it cannot overflow. A depth of 4294967296 must be refused, not cut to 32
  // bits, where it would become 0 and pass for a rate alone.
  const struct {
    const char* name;
    DocumentFields fields;
    DocumentCounts countsAfter;
  } cases[] = {
      {"noReportCount",
       {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{16}}},
       {{"044100-16", 2}}},
      {"integerRate",
       {{"sampleRate", std::int64_t{44100}},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{5}}},
       {{"044100-16", 2}}},
      {"countAtTheTop",
       {{"sampleRate", 96000.0},
        {"bitDepth", std::int64_t{24}},
        {"reportCount", std::numeric_limits<std::int64_t>::max()}},
       {{"044100-16", 1}, {"096000-24", 1}}},
      {"textRate",
       {{"sampleRate", std::string("44100")},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{9}}},
       {{"044100-16", 1}}},
      {"depthBeyondUInt32",
       {{"sampleRate", 44100.0},
        {"bitDepth", std::int64_t{4294967296}},
        {"reportCount", std::int64_t{9}}},
       {{"044100-16", 1}}},
      {"negativeDepth",
       {{"sampleRate", 44100.0}, {"bitDepth", std::int64_t{-16}}, {"reportCount", std::int64_t{9}}},
       {{"044100-16", 1}}},
      {"oddRate",
       {{"sampleRate", 44101.0}, {"bitDepth", std::int64_t{16}}, {"reportCount", std::int64_t{9}}},
       {{"044100-16", 1}}},
      {"notANumberRate",
       {{"sampleRate", std::numeric_limits<double>::quiet_NaN()},
        {"bitDepth", std::int64_t{16}},
        {"reportCount", std::int64_t{9}}},
       {{"044100-16", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old document in place first, so the report finds it when it reads the track.
    database->putDocument(kCollection, c.name, c.fields);
    report(c.name, 16, 44100);
    EXPECT_EQ(storedCounts(c.name), c.countsAfter);
  }
}

// A listener's reports are kReportInterval apart; a track reported again while it waits
// is sent once, with its latest format.
TEST_F(FirebaseFormatServiceTest, ReportsWaitTheirTurnAndATracksLatestFormatCounts) {
  service->reportFormat("a", 16, 44100);
  service->reportFormat("b", 24, 96000);
  service->reportFormat("c", 16, 44100);
  // Replaces the waiting report for this track and moves it behind "c". The queue becomes "c",
  // then "b" at 192000, and the 96000 is never sent.
  service->reportFormat("b", 24, 192000);
  scheduler.runUntilIdle();
  // The first report goes out at once, since no earlier one makes it wait. The other two tracks
  // stay in the queue.
  EXPECT_EQ(database->commitCount(), 1);
  EXPECT_EQ(service->queuedReports(), 2U);
  // Ends one second before the interval is over, so this advance and the next pin the moment of
  // the second commit exactly.
  scheduler.advance(FirebaseFormatService::kReportInterval - 1s);
  EXPECT_EQ(database->commitCount(), 1);
  scheduler.advance(1s);
  EXPECT_EQ(database->commitCount(), 2);
  EXPECT_TRUE(storedFormat("c")) << "c waited less than b's second report";
  scheduler.advanceUntilIdle();
  // Four reports make three commits, one for each track.
  EXPECT_EQ(database->commitCount(), 3);
  EXPECT_EQ(storedFormat("b")->sampleRate, 192000);
  EXPECT_EQ(storedCounts("b"), (DocumentCounts{{"192000-24", 1}}));
  EXPECT_EQ(service->queuedReports(), 0U);
}

// An outage (the service out of reach, signing in not done yet) keeps the report, tried
// again at growing intervals and said once; a refusal drops it unsaid.
TEST_F(FirebaseFormatServiceTest, AnOutageKeepsTheReportARefusalDropsIt) {
  database->setReadError(
      DatabaseError{"UNAVAILABLE", "The service is currently unavailable.", true});
  service->reportFormat("k", 16, 44100);
  scheduler.runUntilIdle();
  // The pauses double: 10, 20 and 40 s add up to 70 s, seven times the first pause.
  scheduler.advance(FirebaseFormatService::kFirstRetryPause * 7);  // tries at 0, 10, 30, 70 s
  EXPECT_EQ(database->requestCount(), 4);
  // One line is from the service's start and one from the outage, although four tries have failed.
  EXPECT_EQ(systemLog->messages("FirebaseFormat").size(), 2U);
  EXPECT_EQ(systemLog->entries().back().message,
            "Firebase fetch error: The service is currently unavailable.");
  EXPECT_EQ(systemLog->entries().back().level, LogLevel::error);
  database->setReadError(std::nullopt);
  // The next try finds the database in reach and sends the report that was kept. It counts once,
  // not once for each try.
  scheduler.advanceUntilIdle();
  EXPECT_EQ(storedFormat("k")->reportCount, 1);

  // Reading works again here and only the commit is refused, so the report gets as far as its
  // second request.
  database->setWriteError(DatabaseError{"PERMISSION_DENIED", "denied", false});
  const int requests = database->requestCount();
  report("other", 16, 44100);
  EXPECT_EQ(database->requestCount(), requests + 2) << "read and commit, not tried again";
  EXPECT_FALSE(storedFormat("other"));
  // Still the same two lines: the refused commit adds none.
  EXPECT_EQ(systemLog->messages("FirebaseFormat").size(), 2U);
}

TEST_F(FirebaseFormatServiceTest, AFailedReadIsLoggedAndWritesNothing) {
  database->setReadError(
      DatabaseError{"PERMISSION_DENIED", "Missing or insufficient permissions."});
  report("k", 16, 44100);
  EXPECT_FALSE(database->document(kCollection, "k"));
  const auto entries = systemLog->entries();
  // The first entry is the line from the service's start, so the error is the second.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].message, "Firebase fetch error: Missing or insufficient permissions.");
  EXPECT_EQ(entries[1].level, LogLevel::error);
}

TEST_F(FirebaseFormatServiceTest, WithoutAListenerSignedInNothingIsWritten) {
  const auto nobody =
      FirebaseFormatService::create(database->asListener(""), cache, scheduler, console, systemLog);
  nobody->reportFormat("k", 16, 44100);
  scheduler.advanceUntilIdle();
  EXPECT_FALSE(database->document(kCollection, "k"));
  // The report is dropped and not left waiting in the queue.
  EXPECT_EQ(nobody->queuedReports(), 0U);
}

TEST_F(FirebaseFormatServiceTest, KeysThatCannotNameADocumentMakeNoRequest) {
  // A slash separates the parts of a document's path, so a key that contains one would name some
  // other place. Such keys are turned away before any request, for reports and prefetches alike.
  for (const std::string key : {"", "AC/DC|Back in Black|", "/"}) {
    report(key, 16, 44100);
    bool completed = false;
    service->prefetchFormat(key, "Song", [&](std::uint32_t, double) { completed = true; });
    scheduler.runUntilIdle();
    // The callback is not called at all, so a caller must not wait for it to learn that nothing
    // was found.
    EXPECT_FALSE(completed);
  }
  EXPECT_EQ(database->requestCount(), 0);
  EXPECT_TRUE(console->lines().empty());
}

// The callback gives the depth first and the rate second, the reverse of the cache's format.
// Keeping them as named members stops the tests from mixing up the two.
struct Prefetched {
  std::uint32_t depth;
  double rate;
  bool operator==(const Prefetched&) const = default;
};

TEST_F(FirebaseFormatServiceTest, PrefetchPrefersTheLocalCacheWithoutARequest) {
  cache->storeFormat("k", 88200, 24);
  std::optional<Prefetched> got;
  service->prefetchFormat("k", "Song", [&](std::uint32_t d, double r) { got = Prefetched{d, r}; });
  // Checked before the scheduler has run, so the answer must have come during the call itself.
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
  // Nothing has arrived yet: the answer from the database comes only when the scheduler runs,
  // unlike one from the cache.
  EXPECT_FALSE(got);
  scheduler.runUntilIdle();
  EXPECT_EQ(got, (Prefetched{24, 96000}));
  EXPECT_EQ(service->hints()->get("k"), (AudioFormatCache::Format{96000, 24}));
  // The local cache must stay without the format, or a stranger's entry would later pass for
  // something learnt here.
  EXPECT_FALSE(cache->getFormat("k"));
  const int requests = database->requestCount();
  // Cleared so that the second answer cannot be mistaken for what the first one left behind.
  got.reset();
  service->prefetchFormat("k", std::nullopt, [&](std::uint32_t d, double r) {
    got = Prefetched{d, r};
  });
  // The hint answers within the call, and the unchanged request count shows that the database was
  // not asked again.
  EXPECT_EQ(got, (Prefetched{24, 96000}));
  EXPECT_EQ(database->requestCount(), requests);
  EXPECT_EQ(console->lines(),
            (std::vector<std::string>{"[Next] Unknown prefetched from firebase, 24 bit, 96.0 kHz",
                                      "[Next] Unknown already prefetched from firebase"}));
}

TEST_F(FirebaseFormatServiceTest, PrefetchSaysWhenNothingUsableIsFound) {
  // A rate stored as text or as no number cannot be read as a format, so these documents count as
  // not being there.
  database->putDocument(kCollection, "text",
                        {{"sampleRate", std::string("44100")}, {"bitDepth", std::int64_t{16}}});
  database->putDocument(
      kCollection, "nan",
      {{"sampleRate", std::numeric_limits<double>::quiet_NaN()}, {"bitDepth", std::int64_t{16}}});
  // These three can be read but are not standard: an unusual rate, a rate far too high and a depth
  // of 48 bits. They get a line of their own that names the values.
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
    // Set or cleared in every round, so an error does not carry over into the next case. The
    // absent key appears twice, and only this error makes its two lines differ.
    database->setReadError(c.failRead ? std::optional(DatabaseError{"UNAVAILABLE", "down"})
                                      : std::nullopt);
    bool completed = false;
    service->prefetchFormat(c.key, "Song", [&](std::uint32_t, double) { completed = true; });
    scheduler.runUntilIdle();
    // Whatever the cause, the callback stays uncalled; the console line alone tells the cases
    // apart.
    EXPECT_FALSE(completed);
    EXPECT_EQ(console->lines().back(), c.line);
    EXPECT_FALSE(cache->getFormat(c.key));
  }
}

TEST_F(FirebaseFormatServiceTest, APrefetchOutlivingTheServiceStillCompletes) {
  putFormat("k", 44100, 16, 1);
  bool completed = false;
  service->prefetchFormat("k", "Song", [&](std::uint32_t, double) { completed = true; });
  // Drops the service while its read is still waiting in the scheduler. The answer must not depend
  // on the service being alive, yet the caller still gets it.
  service.reset();
  scheduler.runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_FALSE(cache->getFormat("k"));
}

// Has no fixture, because the fixture's service is always given a database.
TEST(FirebaseFormatServiceOffTest, WithoutADatabaseNothingIsShared) {
  ManualScheduler scheduler;
  auto cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  auto console = std::make_shared<RecordingConsole>();
  auto systemLog = std::make_shared<RecordingSystemLog>();
  auto service = FirebaseFormatService::create(nullptr, cache, scheduler, console, systemLog);
  EXPECT_FALSE(service->isSharing());
  // Creation logs two lines here, where a service with a database logs one.
  EXPECT_EQ(systemLog->messages("FirebaseFormat").size(), 2u);
  // Both calls must be harmless without a database. The prefetch finds nothing in the cache and
  // ends there, without even the line that the track is not in the database.
  service->reportFormat("k", 16, 44100);
  bool completed = false;
  service->prefetchFormat("k", "Song", [&](std::uint32_t, double) { completed = true; });
  scheduler.runUntilIdle();
  EXPECT_FALSE(completed);
  EXPECT_TRUE(console->lines().empty());
}

}  // namespace
}  // namespace quorvane
