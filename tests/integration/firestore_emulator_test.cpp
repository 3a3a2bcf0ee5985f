// The Firestore adapter against the official emulator: FIRESTORE_EMULATOR_HOST names it
// (scripts/start-firestore-emulator starts one); without it every test here is skipped.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "adapters/linux/firestore/emulator_sign_in.hpp"
#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/firestore/firestore_endpoint.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "core/formats/track_format.hpp"
#include "fixtures/emulator_documents.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "runtime/main_run_loop.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// Bounds every wait on the emulator; a transaction that keeps colliding may take a few
// lock time-outs of the emulator (two seconds each) before it gets through.
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

// Builds a timestamp from microseconds since 1970, converted to whatever tick DocumentTimestamp
// counts in. The tests below rely on 1772368205250000 being 2026-03-01T12:30:05.250Z; a negative
// count gives a time before 1970.
DocumentTimestamp microseconds(std::int64_t sinceEpoch) {
  return DocumentTimestamp(std::chrono::duration_cast<DocumentTimestamp::duration>(
      std::chrono::microseconds(sinceEpoch)));
}

// Turns a callback's answer into a plain return value by blocking the calling thread until the
// promise is set. It throws on a time-out, which fails a test run on the test's own thread but
// must be caught on a thread the test starts itself.
template <typename T>
T awaitAnswer(std::future<T> future) {
  if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
    throw std::runtime_error("the database did not answer in time");
  }
  return future.get();
}

// The tests run on their own thread and wait there, while the databases work with the loop of
// main_. Databases are made on demand from config_ and kept in databases_; the REST helpers go
// round them, so a test can compare what the adapter says with what the emulator holds.
class FirestoreEmulatorTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs, so it has to cope with
  // databases_ being empty.
  void SetUp() override {
    const auto host = testing::emulatorHost();
    if (!host) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    // A project of this run only, so that runs never see each other's documents.
    config_ = FirestoreConfig{"quorvane-test-" + std::to_string(::getpid()), "", host};
    // The tests of one run share a project, so the test's own name as the collection lets them
    // reuse ids such as "counter" without meeting.
    collection_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void TearDown() override {
    // The databases were given main_'s loop, so they go first, while that loop still runs.
    databases_.clear();
    main_.stop();
  }

  /// A database of its own, as another user of the shared documents would have.
  FirestoreDocumentDatabase& newDatabase() {
    // Held by pointer, so that the references handed out stay valid when the vector grows.
    databases_.push_back(std::make_unique<FirestoreDocumentDatabase>(
        config_, main_.loop(), std::make_shared<CurlHttpClient>()));
    return *databases_.back();
  }
  // Makes the first database on first use, from config_ as it is then: a test that wants other
  // settings must change config_ before its first read or write. Later calls return that same
  // first one, however many others newDatabase has added.
  FirestoreDocumentDatabase& database() {
    return databases_.empty() ? newDatabase() : *databases_.front();
  }

  // The promise is shared because std::promise cannot be copied and the callback may have to be.
  // Sharing also keeps it alive for an answer that comes after awaitAnswer gave up, when this
  // call's locals are gone.
  DocumentRead read(const std::string& documentId) {
    auto answer = std::make_shared<std::promise<DocumentRead>>();
    database().getDocument(collection_, documentId,
                           [answer](const DocumentRead& read) { answer->set_value(read); });
    return awaitAnswer(answer->get_future());
  }

  // Returns the error or nothing on success, which is why the tests wrap it in ASSERT_FALSE.
  std::optional<DatabaseError> write(const std::string& documentId, DocumentFields fields) {
    auto answer = std::make_shared<std::promise<std::optional<DatabaseError>>>();
    database().setDocument(
        collection_, documentId, std::move(fields),
        [answer](const std::optional<DatabaseError>& error) { answer->set_value(error); });
    return awaitAnswer(answer->get_future());
  }

  // The one-document case: the update finds that document's read at index 0.
  std::optional<DatabaseError> transact(DocumentDatabase& database, const std::string& documentId,
                                        DocumentDatabase::TransactionUpdate update) {
    return transact(database, {path(documentId)}, std::move(update));
  }
  // Takes the database as an argument, not from database(), so that tests can act as several
  // users. The updates below find their reads in the order of `reads`.
  std::optional<DatabaseError> transact(DocumentDatabase& database, std::vector<DocumentPath> reads,
                                        DocumentDatabase::TransactionUpdate update) {
    auto answer = std::make_shared<std::promise<std::optional<DatabaseError>>>();
    database.runTransaction(
        std::move(reads), std::move(update),
        [answer](const std::optional<DatabaseError>& error) { answer->set_value(error); });
    return awaitAnswer(answer->get_future());
  }

  /// The document as the REST API shows it, fetched by plain HTTP.
  json restDocument(const std::string& documentId) { return restDocument(path(documentId)); }
  // Skips the adapter's decoding, so names and value types appear as the service keeps them. A
  // body that is not JSON comes back as a discarded value and does not throw while parsing.
  json restDocument(const DocumentPath& at) {
    CurlHttpClient http;
    const FirestoreEndpoint endpoint(config_);
    const HttpResponse response = http.perform(endpoint.request("GET", endpoint.documentUrl(at)));
    EXPECT_EQ(response.status, 200) << response.transportError << response.body;
    return json::parse(response.body, nullptr, false);
  }

  /// Puts a document written as raw JSON, with kinds this system never writes itself.
  void putRaw(const std::string& documentId, const json& fields) {
    CurlHttpClient http;
    const FirestoreEndpoint endpoint(config_);
    const HttpResponse response = http.perform(endpoint.request(
        "PATCH", endpoint.documentUrl(collection_, documentId), json{{"fields", fields}}.dump()));
    // ASSERT_EQ leaves this helper only; the calling test carries on and has to notice a missing
    // document by its own read.
    ASSERT_EQ(response.status, 200) << response.transportError << response.body;
  }

  // A path is a list of collection and id pairs; this one has a single pair, and a subcollection
  // adds another.
  [[nodiscard]] DocumentPath path(const std::string& documentId) const {
    return DocumentPath{{{collection_, documentId}}};
  }

  // No fields counts as 0, so the first increment of a document that does not exist writes 1.
  // Where there are fields, "count" must be among them as an integer, or at() or std::get throws.
  static std::int64_t countOf(const DocumentRead& read) {
    return read.fields ? std::get<std::int64_t>(read.fields->at("count")) : 0;
  }

  // The path is captured by value, so the function can outlive this call. The new count comes from
  // the reads it is handed and nothing else, so running it again after a collision starts from the
  // fresh value.
  [[nodiscard]] DocumentDatabase::TransactionUpdate increment(const std::string& documentId) const {
    return [at = path(documentId)](const std::vector<DocumentRead>& reads) {
      return std::vector<DocumentWrite>{{at, {{"count", countOf(reads.at(0)) + 1}}}};
    };
  }

  FirestoreConfig config_;
  std::string collection_;
  // Declared before databases_ and therefore destroyed after them.
  testing::MainLoopThread main_;
  std::vector<std::unique_ptr<FirestoreDocumentDatabase>> databases_;
};

TEST_F(FirestoreEmulatorTest, EveryValueTypeRoundTrips) {
  // The comparison covers the type as well as the value: 2.0 has to come back as a double, not as
  // the integer 2, and the two integer limits would lose digits if they passed through a double.
  // The time before 1970 has a fraction to round down: -1,000,000,000,000,001 microseconds is
  // second -1,000,000,001 plus 999,999 microseconds.
  const DocumentFields written{
      {"nothing", nullptr},
      {"flag", true},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"ratio", 0.1},
      {"whole", 2.0},
      {"infinite", -std::numeric_limits<double>::infinity()},
      {"title", std::string("Ünïcødé 日本 | \"quoted\"")},
      {"empty", std::string()},
      {"playedAt", microseconds(1772368205123456)},
      {"before1970", microseconds(-1'000'000'000'000'001)},
  };
  ASSERT_FALSE(write("values", written));
  const DocumentRead read = this->read("values");
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.fields, written);

  // Tested apart from the others because NaN is not equal to itself, so comparing whole maps would
  // fail even when it was read correctly.
  ASSERT_FALSE(write("notANumber", {{"rate", std::numeric_limits<double>::quiet_NaN()}}));
  const DocumentRead nan = this->read("notANumber");
  ASSERT_TRUE(nan.fields);
  EXPECT_TRUE(std::isnan(std::get<double>(nan.fields->at("rate"))));
}

// A round trip would also pass if writing and reading shared the same mistake, so this looks at
// the stored JSON. The number 42 and the text "42" must stay apart although both travel as quoted
// digits.
TEST_F(FirestoreEmulatorTest, TheStoredFieldsHaveTheApisOwnTypes) {
  ASSERT_FALSE(write("typed", {{"count", std::int64_t{42}},
                               {"ratio", 1.5},
                               {"playedAt", microseconds(1772368205250000)},
                               {"title", std::string("42")}}));
  const json fields = restDocument("typed")["fields"];
  EXPECT_EQ(fields["count"], json::parse(R"({"integerValue":"42"})"));
  EXPECT_EQ(fields["ratio"], json::parse(R"({"doubleValue":1.5})"));
  EXPECT_EQ(fields["playedAt"], json::parse(R"({"timestampValue":"2026-03-01T12:30:05.250Z"})"));
  EXPECT_EQ(fields["title"], json::parse(R"({"stringValue":"42"})"));
}

TEST_F(FirestoreEmulatorTest, KindsThisSystemDoesNotUseReadAsUnsupported) {
  putRaw("foreign", json::parse(R"({
      "texts": {"arrayValue": {"values": [{"stringValue": "a"}, {"stringValue": "b"}]}},
      "noTexts": {"arrayValue": {}},
      "mixed": {"arrayValue": {"values": [{"stringValue": "a"}, {"integerValue": "1"}]}},
      "counts": {"mapValue": {"fields": {"x": {"integerValue": "1"}}}},
      "nested": {"mapValue": {"fields": {"x": {"stringValue": "1"}}}},
      "blob": {"bytesValue": "AAE="},
      "place": {"geoPointValue": {"latitude": 1.5, "longitude": 2.5}},
      "count": {"integerValue": "3"}})"));
  const DocumentRead read = this->read("foreign");
  // An array holding nothing but strings, or nothing at all, reads as texts, and a map of integers
  // as counts. One element of another kind makes the whole value unsupported, named by its kind in
  // the API, while the fields beside it still read normally.
  EXPECT_EQ(read.fields, (DocumentFields{{"texts", DocumentTexts{"a", "b"}},
                                         {"noTexts", DocumentTexts{}},
                                         {"mixed", UnsupportedValue{"arrayValue"}},
                                         {"counts", DocumentCounts{{"x", 1}}},
                                         {"nested", UnsupportedValue{"mapValue"}},
                                         {"blob", UnsupportedValue{"bytesValue"}},
                                         {"place", UnsupportedValue{"geoPointValue"}},
                                         {"count", std::int64_t{3}}}));
}

// Any client can store a format the database accepts but no device has: read back through
// the adapter, such a document is not a format.
TEST_F(FirestoreEmulatorTest, DocumentsWithImpossibleFormatsReadAsNoFormat) {
  const struct {
    const char* id;
    const char* fields;
  } cases[] = {
      {"nan", R"({"sampleRate": {"doubleValue": "NaN"}, "bitDepth": {"integerValue": "16"}})"},
      {"infinite",
       R"({"sampleRate": {"doubleValue": "Infinity"}, "bitDepth": {"integerValue": "24"}})"},
      {"negative",
       R"({"sampleRate": {"doubleValue": -44100}, "bitDepth": {"integerValue": "16"}})"},
      {"deep", R"({"sampleRate": {"doubleValue": 44100}, "bitDepth": {"integerValue": "4096"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    putRaw(c.id, json::parse(c.fields));
    const DocumentRead read = this->read(c.id);
    // The read itself has to succeed, so that the refusal checked next is known to come from
    // TrackFormat::fromFields and not from a failed read.
    ASSERT_TRUE(read.fields);
    EXPECT_FALSE(TrackFormat::fromFields(*read.fields, std::chrono::system_clock::now()));
  }
  // The counterpart to the cases above: without it, a fromFields that refused everything would
  // pass.
  putRaw(
      "good",
      json::parse(R"({"sampleRate": {"doubleValue": 96000}, "bitDepth": {"integerValue": "24"}})"));
  const DocumentRead good = read("good");
  ASSERT_TRUE(good.fields);
  const auto format = TrackFormat::fromFields(*good.fields, std::chrono::system_clock::now());
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sampleRate, 96000);
  EXPECT_EQ(format->bitDepth, 24);
}

// Absence is an answer and not a failure; countOf depends on this to start a new counter at 0.
TEST_F(FirestoreEmulatorTest, AMissingDocumentReadsAsNoFieldsAndNoError) {
  const DocumentRead read = this->read("never-written");
  EXPECT_FALSE(read.fields);
  // The message is streamed only when the check fails, and then the error is set.
  EXPECT_FALSE(read.error) << read.error->message;
}

TEST_F(FirestoreEmulatorTest, AnUnreachableServiceIsATransportError) {
  // Port 1 of the loopback: nothing listens there, so the connection is refused at once.
  config_.emulatorHost = "127.0.0.1:1";
  // This is the first use of database(), so the database is made with the changed address.
  const DocumentRead read = this->read("anything");
  EXPECT_FALSE(read.fields);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->code, "transport");
  EXPECT_NE(read.error->message.find("Reading " + collection_ + "/anything failed: "),
            std::string::npos)
      << read.error->message;
}

// Spaces inside an id only: the emulator trims them from the ends of a URL's path segment.
TEST_F(FirestoreEmulatorTest, IdsWithSpacesBarsAndAnyLettersAddressOneDocument) {
  // The ids hold characters with a meaning in a URL, such as "?", "#", "&", "+" and a "%" that
  // starts no escape; left unescaped they would cut the path short or change the id.
  for (const std::string id :
       {"Artist - Title | Album", "Ünïcødé Ключ 日本語 🎵", "50% off? #1 & more", "a+b=c;d,e",
        "(default)", "~tilde_under-score.dot"}) {
    ASSERT_FALSE(write(id, {{"id", id}})) << id;
    EXPECT_EQ(read(id).fields, (DocumentFields{{"id", id}})) << id;
    // Reading back is not enough: if both directions spoiled the id in the same way, they would
    // still agree. The name the service reports shows the id it really stored.
    const std::string name = restDocument(id).value("name", "");
    EXPECT_TRUE(name.ends_with("/documents/" + collection_ + "/" + id)) << name;
  }
}

// The second write leaves out "b", and "b" must be gone afterwards: a write does not merge with
// the stored fields.
TEST_F(FirestoreEmulatorTest, AWriteReplacesEveryField) {
  ASSERT_FALSE(write("replaced", {{"a", std::int64_t{1}}, {"b", std::int64_t{2}}}));
  ASSERT_FALSE(write("replaced", {{"a", std::int64_t{3}}}));
  EXPECT_EQ(read("replaced").fields, (DocumentFields{{"a", std::int64_t{3}}}));
}

TEST_F(FirestoreEmulatorTest, ATransactionCreatesAndIncrementsACounter) {
  std::vector<std::optional<DocumentFields>> shown;
  // `shown` is captured by reference, so both transactions record into one vector even though each
  // gets a copy of the lambda.
  auto update = [&shown, at = path("counter")](const std::vector<DocumentRead>& reads) {
    shown.push_back(reads.at(0).fields);
    return std::vector<DocumentWrite>{{at, {{"count", countOf(reads.at(0)) + 1}}}};
  };
  EXPECT_FALSE(transact(database(), "counter", update));
  EXPECT_FALSE(transact(database(), "counter", update));
  // Two entries mean that each update ran once, as nobody else touches the document: the first saw
  // no document and wrote 1, the second saw 1 and wrote 2.
  EXPECT_EQ(shown, (std::vector<std::optional<DocumentFields>>{
                       std::nullopt, DocumentFields{{"count", std::int64_t{1}}}}));
  EXPECT_EQ(countOf(read("counter")), 2);

  // Nothing to write leaves the document as it was.
  EXPECT_FALSE(transact(database(), "counter", [](const std::vector<DocumentRead>&) {
    return std::vector<DocumentWrite>{};
  }));
  EXPECT_EQ(countOf(read("counter")), 2);
}

// Documents of the listener's own are named without the program knowing who it is: each
// listener's transaction reads and writes under its own id, several documents in one commit.
TEST_F(FirestoreEmulatorTest, EachListenerWritesItsOwnDocumentsInOneCommit) {
  const DocumentPath mine{{{collection_, "track"}, {"votes", DocumentPath::kListener}}};
  for (const char* listener : {"listenerA", "listenerB"}) {
    // Each listener needs credentials of its own, so the database is built here and not by
    // newDatabase, which uses config_ unchanged.
    FirestoreConfig config = config_;
    config.credentials = EmulatorSignIn::fixed(config_.projectId, listener);
    databases_.push_back(std::make_unique<FirestoreDocumentDatabase>(
        config, main_.loop(), std::make_shared<CurlHttpClient>()));
    std::vector<bool> found;
    EXPECT_FALSE(transact(
        *databases_.back(), {path("track"), mine}, [&](const std::vector<DocumentRead>& reads) {
          found.push_back(reads.at(0).fields.has_value());
          found.push_back(reads.at(1).fields.has_value());
          // Each write carries its own path, so the order of the writes need not follow that of
          // the reads.
          return std::vector<DocumentWrite>{
              {mine, {{"format", std::string("096000-24")}}},
              {path("track"), {{"count", countOf(reads.at(0)) + 1}, {"at", RequestTime{}}}}};
        }));
    // back() is the read of the listener's own vote in the last run of the update, even if the
    // update ran more than once. listenerB must find none although listenerA has already written
    // one, which shows that the two paths differ.
    EXPECT_EQ(found.back(), false) << listener << " had voted already";
  }
  EXPECT_EQ(countOf(read("track")), 2);
  // Here the ids are spelled out, which proves that the vote was stored under the listener's id
  // and not under the placeholder.
  for (const char* listener : {"listenerA", "listenerB"}) {
    const std::string name =
        restDocument(DocumentPath{{{collection_, "track"}, {"votes", listener}}}).value("name", "");
    EXPECT_TRUE(name.ends_with("/track/votes/" + std::string(listener))) << name;
  }
}

TEST_F(FirestoreEmulatorTest, TwoUsersRacingIncrementsLoseNone) {
  constexpr int kIncrementsEach = 20;
  // Both databases are made before the threads start, because databases_ has no lock.
  FirestoreDocumentDatabase& first = newDatabase();
  FirestoreDocumentDatabase& second = newDatabase();
  std::atomic<int> failures{0};
  auto user = [&](FirestoreDocumentDatabase& database) {
    for (int i = 0; i < kIncrementsEach; ++i) {
      // awaitAnswer throws on a time-out, and an exception that leaves a thread's function ends
      // the whole process; caught here, it is a failed test.
      try {
        if (auto error = transact(database, "raced", increment("raced"))) {
          ADD_FAILURE() << error->code << ": " << error->message;
          ++failures;
        }
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        ++failures;
      }
    }
  };
  // std::thread copies its arguments, so the databases are passed through std::ref.
  std::thread firstUser(user, std::ref(first));
  std::thread secondUser(user, std::ref(second));
  firstUser.join();
  secondUser.join();
  EXPECT_EQ(failures, 0);
  // Each user waits for one increment before starting the next, so at most two transactions
  // collide at a time. Had one overwritten the other's count, the total would be below 40.
  EXPECT_EQ(countOf(read("raced")), 2 * kIncrementsEach);
}

}  // namespace
}  // namespace quorvane
