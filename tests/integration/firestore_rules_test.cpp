// The shared database's security rules (firestore.rules) on the official emulator, loaded for
// a project of the test's own as `--rules` loads them: the program's own reports pass, and
// every attack a client that skips its protocol could try is refused. Listeners are
// anonymous users of their own (the emulator's unsigned tokens). FIRESTORE_EMULATOR_HOST
// names the emulator; without it the tests skip.
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "adapters/linux/firestore/emulator_sign_in.hpp"
#include "adapters/linux/firestore/firestore_document_database.hpp"
#include "adapters/linux/firestore/firestore_endpoint.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "fixtures/emulator_documents.hpp"
#include "fixtures/main_loop_thread.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kTracks = "trackFormats";
// Both ids are "tg-" and sixteen hex digits. The rules refuse ids of another shape, as the cases
// of an oversized id and a local key show.
const std::string kTrack = "tg-0123456789abcdef";
const std::string kOtherTrack = "tg-00000000000000ff";

/// Raw values of the REST API.
json integer(std::int64_t value) {
  // The API carries 64-bit integers as text, so integer(3) is {"integerValue": "3"}. Expected
  // values are built with the same helper, so they compare equal to what stored() returns.
  return {{"integerValue", std::to_string(value)}};
}
// Comparison is by numeric value, so it does not matter whether the service prints 96000 or
// 96000.0.
json number(double value) {
  return {{"doubleValue", value}};
}
json text(const std::string& value) {
  return {{"stringValue", value}};
}

/// A tally's fields as a client would write them: the published format, its count, the
/// counts and the ranking (the time left to the service).
json tallyFields(json rate, json depth, std::int64_t reportCount,
                 const std::map<std::string, std::int64_t>& counts,
                 const std::vector<std::string>& ranking) {
  // Nothing here checks that the arguments agree: the ranking may contradict the counts, and rate
  // and depth come as finished JSON, so a case can pass text where a number belongs. Starting from
  // an explicit object and array keeps empty counts and rankings from becoming null.
  json countFields = json::object();
  for (const auto& [code, count] : counts) {
    countFields[code] = integer(count);
  }
  json rankingValues = json::array();
  for (const auto& code : ranking) {
    rankingValues.push_back(text(code));
  }
  return {{"sampleRate", std::move(rate)},
          {"bitDepth", std::move(depth)},
          {"reportCount", integer(reportCount)},
          {"counts", {{"mapValue", {{"fields", countFields}}}}},
          {"ranking", {{"arrayValue", {{"values", rankingValues}}}}}};
}

// Two ways lead to the emulator. Program drives the real service and database, while commit sends
// writes put together by hand, so a test can leave out, alter or combine parts of a report.
// stored() then reads the outcome past the rules.
class FirestoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto host = testing::emulatorHost();
    if (!host) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    host_ = *host;
    // A project for each process and test, because rules are loaded for a whole project: the test
    // that shortens the intervals must not change them for the others, and no votes or stamps
    // carry over.
    config_ = FirestoreConfig{"quorvane-rules-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                              "", host_};
    // The project's name is a path segment: letters, digits and dashes.
    for (char& c : config_.projectId) {
      // The cast matters because isalnum is undefined for a negative char. The test name
      // OnlySingleTalliesAreOpenToRead, for example, ends up in lower case.
      c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? static_cast<char>(std::tolower(c))
                                                           : '-';
    }
    // A fatal failure in SetUp keeps the test body from running, so nothing is judged against a
    // project without its rules.
    ASSERT_TRUE(testing::loadRepositoryRules(host_, config_.projectId));
  }

  /// `request` as `listener` (empty: unsigned; "owner": the emulator's admin, past the rules).
  HttpResponse as(const std::string& listener, HttpRequest request) {
    // The request is a copy, so the header is added without touching the caller's. The token is
    // made for this project and listener; "owner" is sent as it stands.
    if (!listener.empty()) {
      request.headers.emplace_back(
          "Authorization",
          "Bearer " + (listener == "owner" ? listener
                                           : EmulatorSignIn::idToken(config_.projectId, listener)));
    }
    HttpResponse response = http_.perform(request);
    // Kept because commit passes on only the status; the assertions print this body to show the
    // reason.
    last_ = response.body;
    return response;
  }
  /// Commits `writes` together as `listener`: the status.
  long commit(const std::string& listener, const std::vector<json>& writes) {
    // A commit is atomic: one refused write refuses them all and nothing is stored. That is why a
    // single status speaks for the whole list.
    const FirestoreEndpoint endpoint(config_);
    return as(listener, endpoint.request("POST", endpoint.documentsMethodUrl("commit"),
                                         json{{"writes", writes}}.dump()))
        .status;
  }
  /// A write of `fields` to `path`, the service's time into each of `stamped`.
  json write(const DocumentPath& path, const json& fields,
             const std::vector<std::string>& stamped) const {
    // There is no field mask, so the write replaces the whole document. The fields in `stamped`
    // are not in `fields`: the service fills them in with the time of the commit.
    json one{
        {"update", {{"name", FirestoreEndpoint(config_).documentName(path)}, {"fields", fields}}}};
    if (!stamped.empty()) {
      json transforms = json::array();
      for (const auto& field : stamped) {
        transforms.push_back({{"fieldPath", field}, {"setToServerValue", "REQUEST_TIME"}});
      }
      one["updateTransforms"] = transforms;
    }
    return one;
  }
  // With `stamped` false, updatedAt is left to the caller, who can put a time of its own into
  // `fields` or leave it out altogether.
  json tally(const std::string& track, const json& fields, bool stamped = true) const {
    return write(DocumentPath{{{kTracks, track}}}, fields,
                 stamped ? std::vector<std::string>{"updatedAt"} : std::vector<std::string>{});
  }
  // `listener` names the vote's document and nothing more. Who commits it is decided in commit(),
  // so the two can be made to differ.
  json vote(const std::string& track, const std::string& listener, const std::string& code) const {
    return write(DocumentPath{{{kTracks, track}, {"votes", listener}}}, {{"format", text(code)}},
                 {"at"});
  }
  // There is one stamp for each listener, not one for each track: it holds the last track reported
  // and the time, from which the interval between reports is measured.
  json stamp(const std::string& listener, const std::string& track) const {
    return write(DocumentPath{{{"listeners", listener}}}, {{"lastTrack", text(track)}},
                 {"lastReport"});
  }
  /// A whole report as the protocol has it: stamp, vote, tally.
  std::vector<json> report(const std::string& listener, const std::string& track,
                           const std::string& code, const json& tallied) const {
    // The order is fixed, and twoTracks relies on it when it drops the first element of a second
    // report.
    return {stamp(listener, track), vote(track, listener, code), tally(track, tallied)};
  }
  json removal(const DocumentPath& path) const {
    return {{"delete", FirestoreEndpoint(config_).documentName(path)}};
  }

  /// The stored tally's fields, read past the rules.
  json stored(const std::string& track) {
    // Asked as "owner", because the tests compare what is stored and not what a listener may see.
    // An answer without fields, as for a missing document, gives an empty object.
    const FirestoreEndpoint endpoint(config_);
    return json::parse(
               as("owner", endpoint.request("GET", endpoint.documentUrl(kTracks, track))).body,
               nullptr, false)
        .value("fields", json::object());
  }

  /// The program's own client of the emulator, as `listener`, on a main loop of its own.
  class Program {
   public:
    // Works on a copy of the configuration, so that the credentials stay with this listener and
    // the fixture's own requests remain unsigned unless as() signs them.
    Program(const FirestoreConfig& shared, const std::string& listener) {
      FirestoreConfig config = shared;
      config.credentials = EmulatorSignIn::fixed(config.projectId, listener);
      database_ = std::make_shared<FirestoreDocumentDatabase>(config, main_.loop(),
                                                              std::make_shared<CurlHttpClient>());
      // The service is created, called and released on the main loop's thread, never on the
      // test's.
      main_.onMain([&] {
        service_ = FirebaseFormatService::create(
            database_,
            std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(),
                                               main_.scheduler()),
            main_.scheduler(), std::make_shared<RecordingConsole>(), log_);
      });
    }
    ~Program() {
      // Releases the service on its own thread while the loop still runs; left to the member's
      // destructor, it would go on the test's thread.
      main_.onMain([&] { service_.reset(); });
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Reports and waits for the answer.
    void report(const std::string& track, std::int64_t depth, double rate) {
      // reportFormat only starts the work, so the loop below asks every 20 ms whether a report is
      // still queued or pending, for up to 30 seconds. Both counts are taken in one visit to the
      // main thread, so a report moving from one to the other is not missed.
      main_.onMain([&] { service_->reportFormat(track, depth, rate); });
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      // Starts at 1, so that a deadline reached before the first look counts as unanswered.
      std::size_t waiting = 1;
      while (std::chrono::steady_clock::now() < deadline) {
        main_.onMain([&] { waiting = service_->queuedReports() + service_->pendingReports(); });
        if (waiting == 0) {
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      // Zero says only that nothing is outstanding. Whether the report changed the tally is for
      // the caller to check with stored().
      EXPECT_EQ(waiting, 0U) << "the report was not answered";
    }
    [[nodiscard]] const std::shared_ptr<RecordingSystemLog>& log() const { return log_; }

   private:
    // The first member and so the last destroyed: the database and the service were given its loop
    // and scheduler.
    testing::MainLoopThread main_;
    std::shared_ptr<RecordingSystemLog> log_ = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<FirestoreDocumentDatabase> database_;
    std::shared_ptr<FirebaseFormatService> service_;
  };

  std::string host_;
  FirestoreConfig config_;
  CurlHttpClient http_;
  std::string last_;
};

// Three listeners' votes for 96 kHz / 24 bit, made by the program; then each attack, by a
// fourth listener, is refused (403) and changes nothing, while its one honest vote passes.
TEST_F(FirestoreRulesTest, AttacksAreRefusedAndTheProgramsOwnReportsPass) {
  // Each Program is a temporary that lives for one statement, and report() waits, so the three
  // votes arrive one after another.
  for (const char* listener : {"honestA", "honestB", "honestC"}) {
    Program(config_, listener).report(kTrack, 24, 96000);
  }
  // The state each case starts from: three votes for 096000-24 and no other. Kept whole, so the
  // comparison after the loop covers each stored field.
  const json agreed = stored(kTrack);
  ASSERT_EQ(agreed["reportCount"], integer(3)) << agreed.dump();
  ASSERT_EQ(agreed["sampleRate"], number(96000));

  const std::string m = "mallory";
  // The counts are what one vote for 044100-16 would give, 3 and 1, but the ranking puts the 1
  // first and publishes 44.1 kHz.
  const auto lower = tallyFields(number(44100), integer(16), 1,
                                 {{"096000-24", 3}, {"044100-16", 1}}, {"044100-16", "096000-24"});
  json withPastTime = tallyFields(number(96000), integer(24), 3,
                                  {{"096000-24", 3}, {"044100-16", 1}}, {"096000-24", "044100-16"});
  // Apart from this time, the fields are those of `honest`; the case sends them unstamped, so the
  // client's own time is what arrives.
  withPastTime["updatedAt"] = {{"timestampValue", "2001-01-01T00:00:00Z"}};
  json withExtraField =
      tallyFields(number(96000), integer(24), 3, {{"096000-24", 3}, {"044100-16", 1}},
                  {"096000-24", "044100-16"});
  withExtraField["note"] = text("hello");
  json withoutCounts =
      tallyFields(number(96000), integer(24), 3, {{"096000-24", 3}, {"044100-16", 1}},
                  {"096000-24", "044100-16"});
  withoutCounts.erase("counts");
  // The right tally for a fourth listener voting 044100-16. reportCount is the published format's
  // own count, so it stays 3 although four votes are in. Many cases below use this tally and spoil
  // something else.
  const json honest = tallyFields(number(96000), integer(24), 3,
                                  {{"096000-24", 3}, {"044100-16", 1}}, {"096000-24", "044100-16"});
  const auto withVote = [&](const std::string& code, const json& tallied) {
    return report(m, kTrack, code, tallied);
  };
  std::vector<json> hundredDocuments;
  for (int i = 0; i < 33; ++i) {
    // Exactly enough room: three characters of prefix, sixteen digits and the terminating zero.
    char track[20];
    std::snprintf(track, sizeof track, "tg-%016x", i + 1);
    // Each report is for a track of its own and counts a first vote as 1.
    const auto one =
        report(m, track, "192000-24",
               tallyFields(number(192000), integer(24), 1, {{"192000-24", 1}}, {"192000-24"}));
    hundredDocuments.insert(hundredDocuments.end(), one.begin(), one.end());
  }
  std::vector<json> twoTracks = withVote("044100-16", honest);
  const auto other =
      report(m, kOtherTrack, "192000-24",
             tallyFields(number(192000), integer(24), 1, {{"192000-24", 1}}, {"192000-24"}));
  // The second report goes in without its stamp: a listener has a single stamp document, and the
  // one already in the list names kTrack.
  twoTracks.insert(twoTracks.end(), other.begin() + 1, other.end());

  // Most rows break one rule and keep the rest. "Pumping a count" casts one vote but lifts
  // 096000-24 from 3 to 10 instead of 4. "Counts that do not match the vote" votes 044100-16 but
  // raises 096000-24 to 4. "A vote in another listener's name" has the right arithmetic for
  // honestA changing its vote, 2 and 1, but is committed by another listener.
  const struct {
    const char* name;
    std::vector<json> writes;
    std::string listener;
  } attacks[] = {
      {"flipping to a lower format", withVote("044100-16", lower), m},
      {"flipping to a lower format with a count jump",
       withVote("044100-16",
                tallyFields(number(44100), integer(16), 4, {{"096000-24", 3}, {"044100-16", 4}},
                            {"044100-16", "096000-24"})),
       m},
      {"flipping to a higher format",
       withVote("192000-24",
                tallyFields(number(192000), integer(24), 1, {{"096000-24", 3}, {"192000-24", 1}},
                            {"192000-24", "096000-24"})),
       m},
      {"flipping by the earlier shape",
       withVote("192000-24", {{"sampleRate", number(192000)},
                              {"bitDepth", integer(24)},
                              {"reportCount", integer(51)}}),
       m},
      {"pumping a count",
       withVote("096000-24",
                tallyFields(number(96000), integer(24), 10, {{"096000-24", 10}}, {"096000-24"})),
       m},
      {"counts that do not match the vote",
       withVote("044100-16",
                tallyFields(number(96000), integer(24), 4, {{"096000-24", 4}}, {"096000-24"})),
       m},
      {"counts moved without a vote", {stamp(m, kTrack), tally(kTrack, honest)}, m},
      {"a vote without its tally", {stamp(m, kTrack), vote(kTrack, m, "044100-16")}, m},
      {"a report without the listener's stamp",
       {vote(kTrack, m, "044100-16"), tally(kTrack, honest)},
       m},
      {"a stamp naming another track",
       {stamp(m, kOtherTrack), vote(kTrack, m, "044100-16"), tally(kTrack, honest)},
       m},
      {"a vote in another listener's name",
       {stamp(m, kTrack), vote(kTrack, "honestA", "044100-16"),
        tally(kTrack,
              tallyFields(number(96000), integer(24), 2, {{"096000-24", 2}, {"044100-16", 1}},
                          {"096000-24", "044100-16"}))},
       m},
      {"another listener's stamp", {stamp("honestA", kTrack)}, m},
      {"two tracks in one commit", twoTracks, m},
      {"a hundred documents in one commit", hundredDocuments, m},
      {"a ranking out of order",
       withVote("044100-16",
                tallyFields(number(44100), integer(16), 1, {{"096000-24", 3}, {"044100-16", 1}},
                            {"044100-16", "096000-24"})),
       m},
      {"a published format not the first",
       withVote("044100-16",
                tallyFields(number(44100), integer(16), 1, {{"096000-24", 3}, {"044100-16", 1}},
                            {"096000-24", "044100-16"})),
       m},
      {"a rate as text",
       withVote("044100-16",
                tallyFields(text("96000"), integer(24), 3, {{"096000-24", 3}, {"044100-16", 1}},
                            {"096000-24", "044100-16"})),
       m},
      {"an odd format voted",
       withVote("096001-24",
                tallyFields(number(96000), integer(24), 3, {{"096000-24", 3}, {"096001-24", 1}},
                            {"096000-24", "096001-24"})),
       m},
      {"a depth of 48 bits voted",
       withVote("096000-48",
                tallyFields(number(96000), integer(24), 3, {{"096000-24", 3}, {"096000-48", 1}},
                            {"096000-24", "096000-48"})),
       m},
      {"a rate that is no number",
       withVote("044100-16",
                tallyFields({{"doubleValue", "NaN"}}, integer(24), 3,
                            {{"096000-24", 3}, {"044100-16", 1}}, {"096000-24", "044100-16"})),
       m},
      {"a time in the past",
       {stamp(m, kTrack), vote(kTrack, m, "044100-16"), tally(kTrack, withPastTime, false)},
       m},
      {"no time at all",
       {stamp(m, kTrack), vote(kTrack, m, "044100-16"), tally(kTrack, honest, false)},
       m},
      {"a field more", withVote("044100-16", withExtraField), m},
      {"a field less", withVote("044100-16", withoutCounts), m},
      {"a delete of the tally", {removal(DocumentPath{{{kTracks, kTrack}}})}, m},
      {"a delete of a vote", {removal(DocumentPath{{{kTracks, kTrack}, {"votes", "honestA"}}})}, m},
      {"a report unsigned", withVote("044100-16", honest), ""},
      {"an oversized id",
       report(m, "tg-" + std::string(100, 'a'), "044100-16",
              tallyFields(number(44100), integer(16), 1, {{"044100-16", 1}}, {"044100-16"})),
       m},
      {"a local key",
       report(m, "-6917529027641081856", "044100-16",
              tallyFields(number(44100), integer(16), 1, {{"044100-16", 1}}, {"044100-16"})),
       m},
      {"a new document counting 5",
       report(m, kOtherTrack, "044100-16",
              tallyFields(number(44100), integer(16), 5, {{"044100-16", 5}}, {"044100-16"})),
       m},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // EXPECT, not ASSERT, so the remaining rows still run after a failure. They do not depend on
    // each other, since a refused commit stores nothing.
    EXPECT_EQ(commit(attack.listener, attack.writes), 403) << last_;
  }
  EXPECT_EQ(stored(kTrack), agreed) << "nothing changed";

  // Done right, the same listener's one vote passes and moves one count, the published
  // format unmoved.
  Program(config_, m).report(kTrack, 16, 44100);
  // The refused commits left no stamp, so this report does not count as a second one within the
  // interval. reportCount is still 3, because 044100-16 gained its one vote beside the published
  // format and did not overtake it.
  const json after = stored(kTrack);
  EXPECT_EQ(after["reportCount"], integer(3)) << after.dump();
  EXPECT_EQ(after["sampleRate"], number(96000));
  EXPECT_EQ(after["counts"]["mapValue"]["fields"]["044100-16"], integer(1));
  // Voting many times: a second report at once is refused whatever it says.
  EXPECT_EQ(commit(m, withVote("192000-24", tallyFields(number(96000), integer(24), 3,
                                                        {{"096000-24", 3}, {"192000-24", 1}},
                                                        {"096000-24", "192000-24"}))),
            403);
  EXPECT_EQ(stored(kTrack), after);
}

// What is read: a track's tally by anyone, one document at a time; nothing listed or
// queried; a vote or a listener's stamp by that listener only.
TEST_F(FirestoreRulesTest, OnlySingleTalliesAreOpenToRead) {
  Program(config_, "honestA").report(kTrack, 24, 96000);
  const FirestoreEndpoint endpoint(config_);
  const auto get = [&](const std::string& listener, const DocumentPath& path) {
    return as(listener, endpoint.request("GET", endpoint.documentUrl(path))).status;
  };
  EXPECT_EQ(get("", DocumentPath{{{kTracks, kTrack}}}), 200);
  // 404 and not 403: the rules let anyone ask for a single tally, and this one does not exist.
  EXPECT_EQ(get("", DocumentPath{{{kTracks, kOtherTrack}}}), 404);
  EXPECT_EQ(get("honestA", DocumentPath{{{kTracks, kTrack}, {"votes", "honestA"}}}), 200);
  EXPECT_EQ(get("honestA", DocumentPath{{{"listeners", "honestA"}}}), 200);
  // An unsigned reader and a signed-in stranger must be refused alike, so being signed in is not
  // enough.
  for (const char* listener : {"", "mallory"}) {
    SCOPED_TRACE(listener);
    EXPECT_EQ(get(listener, DocumentPath{{{kTracks, kTrack}, {"votes", "honestA"}}}), 403);
    EXPECT_EQ(get(listener, DocumentPath{{{"listeners", "honestA"}}}), 403);
    // With an empty method name the URL still ends in the mark that comes before it; cutting that
    // one character leaves the address under which the collections lie.
    const std::string documents =
        endpoint.documentsMethodUrl("").substr(0, endpoint.documentsMethodUrl("").size() - 1);
    const std::string tracks = documents + "/" + kTracks;
    // A GET on a collection, with no document id, is a listing.
    EXPECT_EQ(as(listener, endpoint.request("GET", tracks)).status, 403) << "a listing";
    std::string votes = tracks;
    votes += "/" + kTrack;
    votes += "/votes";
    EXPECT_EQ(as(listener, endpoint.request("GET", votes)).status, 403) << "a listing of votes";
    // The query asks for tallies, which may be read one by one; it is the searching that is
    // refused.
    const json query = json::parse(R"({"structuredQuery": {
        "from": [{"collectionId": "trackFormats"}],
        "where": {"fieldFilter": {"field": {"fieldPath": "sampleRate"}, "op": "GREATER_THAN",
                                  "value": {"doubleValue": 0}}}}})");
    EXPECT_EQ(as(listener,
                 endpoint.request("POST", endpoint.documentsMethodUrl("runQuery"), query.dump()))
                  .status,
              403)
        << "a query";
  }
}

// The bounds in time, on the same rules with their intervals shortened (a second between a
// listener's reports, three for "a day"): one report per interval, a vote that stays as it
// is, and a vote moved back and forth only once its interval passed.
TEST_F(FirestoreRulesTest, AListenerReportsOncePerIntervalAndMovesItsVoteOncePerDay) {
  std::string rules = testing::repositoryRules();
  // The texts must match the rules word for word, and the first occurrence of each is the one
  // replaced. If the wording changes, the assertion says so, where otherwise the sleeps below
  // would be measured against the full intervals.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"duration.value(10, 's')", "duration.value(1, 's')"},
        {"duration.value(1, 'd')", "duration.value(3, 's')"}}) {
    const auto at = rules.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    rules.replace(at, from.size(), to);
  }
  // Takes the place of the rules SetUp loaded for this project, before the first report is made.
  ASSERT_TRUE(testing::loadEmulatorRules(host_, config_.projectId, rules));
  const std::string a = "listenerA";
  // Builds the correct tally for `high` votes of 096000-24 and `low` votes of 044100-16. A format
  // without votes is left out, not kept at 0: holding(0, 1) has one count, one rank, and publishes
  // 44100 / 16 with a reportCount of 1. At least one argument must be above zero, as the ranking's
  // first entry is used.
  const auto holding = [](std::int64_t high, std::int64_t low) {
    std::map<std::string, std::int64_t> counts{{"096000-24", high}, {"044100-16", low}};
    std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });
    std::vector<std::string> ranking;
    for (const auto& [code, count] : counts) {
      ranking.push_back(code);
    }
    // More votes come first, and a tie goes to the higher format. Comparing the codes as text
    // works because the rate is padded to six digits: "044100-16" sorts below "096000-24".
    std::sort(ranking.begin(), ranking.end(), [&counts](const auto& x, const auto& y) {
      return counts[x] != counts[y] ? counts[x] > counts[y] : x > y;
    });
    const bool high44 = ranking.front() == "044100-16";
    return tallyFields(number(high44 ? 44100 : 96000), integer(high44 ? 16 : 24),
                       counts[ranking.front()], counts, ranking);
  };
  ASSERT_EQ(commit(a, report(a, kTrack, "096000-24", holding(1, 0))), 200) << last_;
  EXPECT_EQ(commit(a, report(a, kTrack, "044100-16", holding(0, 1))), 403) << "at once";
  // Now past the one second between reports but still within the three seconds for which a vote
  // stands, so the next two refusals are about the vote and not the pace.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(commit(a, report(a, kTrack, "096000-24", holding(1, 0))), 403) << "the same vote";
  EXPECT_EQ(commit(a, report(a, kTrack, "044100-16", holding(0, 1))), 403) << "within its day";
  // About 3.2 seconds since the vote was cast. The refused commits in between wrote no stamp, so
  // they did not start the interval again.
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(commit(a, report(a, kTrack, "044100-16", holding(0, 1))), 200) << last_;
  // The accepted move began a new three seconds for the vote; after 1.2 of them another report is
  // allowed, but moving the vote back is not.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(commit(a, report(a, kTrack, "096000-24", holding(1, 0))), 403) << "back within its day";
  const json counted = stored(kTrack)["counts"]["mapValue"]["fields"];
  // One entry and not two: the format the vote left is gone from the counts.
  EXPECT_EQ(counted, (json{{"044100-16", integer(1)}})) << counted.dump();

  // A rate voted alone may be told its depth at once, and only that.
  const auto alone = [](const std::string& code, double rate, std::int64_t depth) {
    // A tally with a single vote in it; a depth of 0 with a code ending in "-00" stands for a rate
    // whose depth is not known.
    return tallyFields(number(rate), integer(depth), 1, {{code, 1}}, {code});
  };
  // Accepted although the report just before was refused: the last stamp stored is already more
  // than a second old, and this track has no vote of this listener yet.
  ASSERT_EQ(commit(a, report(a, kOtherTrack, "096000-00", alone("096000-00", 96000, 0))), 200)
      << last_;
  std::this_thread::sleep_for(1200ms);
  // Refused because the vote is within its three seconds and this is a different rate, not a
  // missing depth filled in.
  EXPECT_EQ(commit(a, report(a, kOtherTrack, "048000-16", alone("048000-16", 48000, 16))), 403)
      << "another rate";
  // Sent at the same point in time as the refused one, so what lets it through is that the rate
  // stays and the depth goes from 0 to 24.
  EXPECT_EQ(commit(a, report(a, kOtherTrack, "096000-24", alone("096000-24", 96000, 24))), 200)
      << last_;
  std::this_thread::sleep_for(1200ms);
  // The exception works in one direction: a depth once given cannot go back to 0 while the vote
  // stands.
  EXPECT_EQ(commit(a, report(a, kOtherTrack, "096000-00", alone("096000-00", 96000, 0))), 403)
      << "the depth taken back";
}

// A document of the earlier shape (a format and a count) is one listener's vote: 50 reports
// of a wrong 192 kHz give way to two listeners who heard 44.1 kHz.
TEST_F(FirestoreRulesTest, ADocumentOfTheEarlierShapeIsOneVote) {
  const FirestoreEndpoint endpoint(config_);
  // This shape has no counts, ranking or time, and the rules refuse it from a listener, so it is
  // put in place as "owner".
  const json earlier{
      {"fields",
       {{"sampleRate", number(192000)}, {"bitDepth", integer(24)}, {"reportCount", integer(50)}}}};
  ASSERT_EQ(
      as("owner", endpoint.request("PATCH", endpoint.documentUrl(kTracks, kTrack), earlier.dump()))
          .status,
      200);
  Program(config_, "listenerA").report(kTrack, 16, 44100);
  // The 50 count as a single vote for 192000-24, so the first listener makes it one against one
  // and the published rate stays.
  EXPECT_EQ(stored(kTrack)["sampleRate"], number(192000)) << "a tie goes to the higher";
  Program(config_, "listenerB").report(kTrack, 16, 44100);
  // Two votes against one now: 44.1 kHz is published, and reportCount is its own 2, with nothing
  // left of the 50.
  const json after = stored(kTrack);
  EXPECT_EQ(after["sampleRate"], number(44100)) << after.dump();
  EXPECT_EQ(after["reportCount"], integer(2));
}

}  // namespace
}  // namespace quorvane
