/*
 * Runs a FirestoreDocumentDatabase on a manual scheduler, with a small fake of the Firestore REST
 * service behind a scripted transport. A call on the database only queues work; once the test runs
 * the scheduler, requests pass through the transport to FakeService::answer, and the updates and
 * completions come back on the main executor. The fake holds one counter document and logs the
 * kind of each call, while the fixture logs the counts each update was shown and the outcome of
 * each transaction. Tests compare those logs to check order, retries, rollbacks and what happens
 * after destruction.
 */
#include "adapters/linux/firestore/firestore_document_database.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/emulator_sign_in.hpp"
#include "fixtures/scripted_http_transport.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::jsonResponse;
using testing::ScriptedHttpTransport;

const DocumentPath kShared{{{"counters", "shared"}}};
// Full name of kShared under the project "proj"; FakeService finds its counter by comparing with
// it, so the two constants and the project in the configurations must agree.
constexpr std::string_view kSharedName =
    "projects/proj/databases/(default)/documents/counters/shared";

// The reply to a transaction that lost to another writer. FakeService also uses its HTTP status to
// tell a scripted abort from other scripted failures.
const HttpResponse kAborted =
    jsonResponse(409, R"({"error":{"code":409,"message":"Transaction lock timeout.",)"
                      R"("status":"ABORTED"}})");

/// One counter document behind the REST calls (any other reads as missing), with the outcome
/// of the next calls scripted.
class FakeService {
 public:
  // Empty while the document does not exist, which is different from a count of zero.
  std::optional<std::int64_t> count;
  /// Replies to the next commits, begins or reads in place of their normal answer.
  std::deque<HttpResponse> commitReplies;
  // A queued reply is used up by one call; once the queue is empty the normal answers resume.
  std::deque<HttpResponse> beginReplies;
  std::deque<HttpResponse> readReplies;
  /// Another writer's increment, landing with each aborted commit.
  bool otherWriterOnAbort = false;
  // Calls are logged before a scripted reply is looked up, so failed ones are listed too. Plain
  // document requests appear under their HTTP method.
  std::vector<std::string> calls;
  /// The names of the documents each commit wrote, in order.
  std::vector<std::string> committed;

  // The URL's ending picks the operation; what matches none of them is a plain read or write of a
  // document. A scripted reply returns early, so that call has no normal effect: a begin uses up
  // no transaction number, and a commit writes nothing.
  HttpResponse answer(const HttpRequest& request) {
    const std::string_view url = request.url;
    if (url.ends_with(":beginTransaction")) {
      calls.push_back("begin");
      if (auto reply = next(beginReplies)) {
        return *reply;
      }
      // Tokens run T1, T2 and so on, counting only the begins that succeeded, so a test can tell
      // which attempt a later request refers to.
      return jsonResponse(200, json{{"transaction", "T" + std::to_string(++transactions_)}}.dump());
    }
    if (url.ends_with(":batchGet")) {
      calls.push_back("read");
      if (auto reply = next(readReplies)) {
        return *reply;
      }
      json results = json::array();
      const json asked = json::parse(request.body);
      // Answers follow the order of the request, and any document but the counter is reported
      // missing, even if an earlier commit wrote it.
      for (const auto& name : asked["documents"]) {
        results.push_back(name.get<std::string>() == kSharedName && count
                              ? json{{"found", document()}}
                              : json{{"missing", name}});
      }
      return jsonResponse(200, results.dump());
    }
    if (url.ends_with(":commit")) {
      calls.push_back("commit");
      if (auto reply = next(commitReplies)) {
        // The competing write lands as the commit is refused, so the next attempt reads a newer
        // count: from 1, the first abort leaves 2. A counter that does not exist yet starts at 1.
        if (reply->status == kAborted.status && otherWriterOnAbort) {
          count = count.value_or(0) + 1;
        }
        return *reply;
      }
      // No conflict is worked out here: a commit without a scripted reply goes through, whatever
      // its transaction read.
      const json committing = json::parse(request.body);
      for (const auto& write : committing["writes"]) {
        committed.push_back(write["update"]["name"]);
        // Only the counter's value is kept; for other documents the name in the log is all that
        // remains. A write to the counter has to carry an integer "count", sent as a string.
        if (write["update"]["name"].get<std::string>() == kSharedName) {
          const auto& fields = write["update"]["fields"];
          count = std::stoll(fields["count"]["integerValue"].get<std::string>());
        }
      }
      return jsonResponse(200, R"({"commitTime":"2026-01-01T00:00:00Z"})");
    }
    if (url.ends_with(":rollback")) {
      calls.push_back("rollback");
      return jsonResponse(200, "{}");
    }
    calls.push_back(request.method);
    // A GET is answered with the counter whatever document its URL names, and a PATCH is accepted
    // without being stored, so setDocument leaves the count as it was.
    if (request.method == "GET") {
      return count ? jsonResponse(200, document().dump()) : jsonResponse(404, "");
    }
    return jsonResponse(200, R"({"name":"n"})");
  }

 private:
  static std::optional<HttpResponse> next(std::deque<HttpResponse>& replies) {
    if (replies.empty()) {
      return std::nullopt;
    }
    HttpResponse reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  // Needs a count to be present: it is dereferenced unchecked, and both callers test it first.
  json document() const {
    return {{"name", kSharedName},
            {"fields", {{"count", {{"integerValue", std::to_string(*count)}}}}}};
  }

  int transactions_ = 0;
};

class FirestoreDocumentDatabaseTest : public ::testing::Test {
 protected:
  FirestoreDocumentDatabaseTest() {
    // The handler refers to the fixture's service, so the replies a test queues later and the
    // count it sets are seen by the requests that follow.
    transport->respondWith([this](const HttpRequest& request) { return service.answer(request); });
  }

  /// Adds one to the counter, or starts it at one; records each count it was shown.
  DocumentDatabase::TransactionUpdate increment() {
    // Runs once for each attempt, so the length of shownCounts is the number of attempts that got
    // as far as the update.
    return [this](const std::vector<DocumentRead>& reads) -> std::vector<DocumentWrite> {
      EXPECT_TRUE(scheduler.main().isCurrent());
      EXPECT_EQ(reads.size(), 1U);
      // at() throws on an empty list, where the expectation above would only record the failure
      // and go on.
      const DocumentRead& read = reads.at(0);
      EXPECT_FALSE(read.error);
      std::int64_t current = 0;
      if (read.fields) {
        current = std::get<std::int64_t>(read.fields->at("count"));
      }
      // A missing document is logged as nullopt, not as 0, although both lead to a written count
      // of 1.
      shownCounts.push_back(read.fields ? std::optional(current) : std::nullopt);
      return {{kShared, DocumentFields{{"count", current + 1}}}};
    };
  }

  DocumentDatabase::WriteCompletion recordOutcome() {
    return [this](const std::optional<DatabaseError>& error) {
      EXPECT_TRUE(scheduler.main().isCurrent());
      // Outcomes are appended, so a completion called twice would show as an extra entry in the
      // comparisons.
      outcomes.push_back(error ? error->code : "ok");
    };
  }

  // The scheduler, the service and the transport are declared before the database and so outlive
  // it: members are destroyed in reverse order, and the database uses the executors and the
  // transport.
  ManualScheduler scheduler;
  FakeService service;
  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
  std::unique_ptr<FirestoreDocumentDatabase> database =
      std::make_unique<FirestoreDocumentDatabase>(FirestoreConfig{"proj", "key", std::nullopt},
                                                  scheduler.main(), scheduler.utility(), transport);
  std::vector<std::optional<std::int64_t>> shownCounts;
  std::vector<std::string> outcomes;
};

TEST_F(FirestoreDocumentDatabaseTest, ReadsAndWritesOffTheMainExecutorAndAnswersOnIt) {
  std::vector<std::string> answers;
  database->getDocument("counters", "shared", [&](const DocumentRead& read) {
    EXPECT_TRUE(scheduler.main().isCurrent());
    answers.push_back(read.fields ? "found" : "missing");
  });
  database->setDocument("counters", "shared", {{"count", std::int64_t{5}}},
                        [&](const std::optional<DatabaseError>& error) {
                          EXPECT_TRUE(scheduler.main().isCurrent());
                          answers.push_back(error ? error->code : "written");
                        });
  // Neither call has sent anything yet; requests go out only once the scheduler runs.
  EXPECT_TRUE(transport->requests().empty());
  scheduler.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::string>{"missing", "written"}));
  EXPECT_EQ(service.calls, (std::vector<std::string>{"GET", "PATCH"}));
}

TEST_F(FirestoreDocumentDatabaseTest, ATransactionReadsAsksTheUpdateAndCommits) {
  database->runTransaction({kShared}, increment(), recordOutcome());
  // Queued before the first has begun, yet it must see that one's result: the first finds no
  // document and writes 1, the second is shown 1 and writes 2.
  database->runTransaction({kShared}, increment(), recordOutcome());
  scheduler.runUntilIdle();
  EXPECT_EQ(shownCounts, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1}));
  EXPECT_EQ(service.count, 2);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok"}));
  // One database's transactions never overlap: each waits for the one before to finish.
  EXPECT_EQ(service.calls,
            (std::vector<std::string>{"begin", "read", "commit", "begin", "read", "commit"}));
  EXPECT_EQ(transport->requestsTo(":commit").size(), 2U);
}

// An empty list of writes means "leave it as it is": the open transaction is rolled back, not
// committed, and that counts as success.
TEST_F(FirestoreDocumentDatabaseTest, NothingToWriteRollsBack) {
  service.count = 3;
  std::optional<DocumentFields> shown;
  database->runTransaction(
      {kShared},
      [&](const std::vector<DocumentRead>& reads) {
        shown = reads.at(0).fields;
        return std::vector<DocumentWrite>{};
      },
      recordOutcome());
  scheduler.runUntilIdle();
  EXPECT_EQ(shown, (DocumentFields{{"count", std::int64_t{3}}}));
  EXPECT_EQ(service.calls, (std::vector<std::string>{"begin", "read", "rollback"}));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok"}));
}

TEST_F(FirestoreDocumentDatabaseTest, AfterContentionTheWholeStepRunsAgainOnTheNewerDocument) {
  service.count = 1;
  service.otherWriterOnAbort = true;
  // Traced through: the update is shown 1 and the abort leaves 2; it is shown 2 and the abort
  // leaves 3; it is shown 3 and the commit stores 4. Reusing the first read would write 2 over the
  // other writer's increments.
  service.commitReplies = {kAborted, kAborted};
  database->runTransaction({kShared}, increment(), recordOutcome());

  // Runs what is due without moving the clock, so it stops at the pause before the second attempt;
  // advanceUntilIdle below also lets the pauses pass.
  scheduler.runUntilIdle();
  EXPECT_EQ(shownCounts.size(), 1U);
  EXPECT_TRUE(outcomes.empty()) << "the retry waits for its pause";

  scheduler.advanceUntilIdle();
  EXPECT_EQ(shownCounts, (std::vector<std::optional<std::int64_t>>{1, 2, 3}));
  EXPECT_EQ(service.count, 4);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok"}));
  // Two pauses of the first length would add up to only twice that length. Three times needs a
  // longer second pause, as when it doubles: 1 + 2.
  EXPECT_GE(scheduler.elapsed(), FirestoreDocumentDatabase::kFirstRetryPause * 3);
  // Each new attempt names the aborted transaction it repeats.
  const auto begins = transport->requestsTo(":beginTransaction");
  ASSERT_EQ(begins.size(), 3U);
  EXPECT_EQ(json::parse(begins[0].body), json::parse(R"({"options":{"readWrite":{}}})"));
  EXPECT_EQ(json::parse(begins[1].body)["options"]["readWrite"]["retryTransaction"], "T1");
  EXPECT_EQ(json::parse(begins[2].body)["options"]["readWrite"]["retryTransaction"], "T2");
}

TEST_F(FirestoreDocumentDatabaseTest, GivesUpAfterTheLastAttempt) {
  // There must be at least as many aborts as attempts: with the queue empty the fake would accept
  // the next commit and the outcome would be "ok".
  service.commitReplies.assign(10, kAborted);
  database->runTransaction({kShared}, increment(), recordOutcome());
  scheduler.advanceUntilIdle();
  EXPECT_EQ(shownCounts.size(),
            static_cast<std::size_t>(FirestoreDocumentDatabase::kMaximumTransactionAttempts));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ABORTED"}));
}

TEST_F(FirestoreDocumentDatabaseTest, OnlyContentionIsTriedAgain) {
  struct Case {
    const char* name;
    // Points to the queue of FakeService that the case fills, and so picks the call that fails.
    std::deque<HttpResponse> FakeService::*replies;
    HttpResponse reply;
    std::vector<std::string> calls;
    std::string outcome;
  };
  const HttpResponse denied = jsonResponse(403, R"({"error":{"status":"PERMISSION_DENIED"}})");
  const HttpResponse noConnection{0, "", "Could not connect"};
  // A failed read leaves a transaction open, so a rollback follows; after a failed begin there is
  // none to undo, and a denied commit is not followed by one either. A lost connection is not
  // tried again here, although the client calls such errors transient.
  const Case cases[] = {
      {"commit denied",
       &FakeService::commitReplies,
       denied,
       {"begin", "read", "commit"},
       "PERMISSION_DENIED"},
      {"begin unreachable", &FakeService::beginReplies, noConnection, {"begin"}, "transport"},
      {"read denied",
       &FakeService::readReplies,
       denied,
       {"begin", "read", "rollback"},
       "PERMISSION_DENIED"},
      {"read aborted",
       &FakeService::readReplies,
       kAborted,
       {"begin", "read", "rollback", "begin", "read", "commit"},
       "ok"},
  };
  for (const auto& [name, replies, reply, calls, outcome] : cases) {
    // The cases share one database and one service, so the logs are cleared for each. The scripted
    // reply is used up within its own case and cannot reach the next.
    service.calls.clear();
    outcomes.clear();
    (service.*replies).push_back(reply);
    database->runTransaction({kShared}, increment(), recordOutcome());
    scheduler.advanceUntilIdle();
    EXPECT_EQ(service.calls, calls) << name;
    EXPECT_EQ(outcomes, (std::vector<std::string>{outcome})) << name;
  }
}

// The exception must not escape into the executor or block the queue: it becomes the outcome
// "update", the open transaction is rolled back, and the transaction waiting behind it starts from
// a missing document and stores 1.
TEST_F(FirestoreDocumentDatabaseTest, AnUpdateThatThrowsRollsBackAndTheNextTransactionRuns) {
  database->runTransaction(
      {kShared},
      [](const std::vector<DocumentRead>&) -> std::vector<DocumentWrite> {
        throw std::runtime_error("no rate");
      },
      recordOutcome());
  database->runTransaction({kShared}, increment(), recordOutcome());
  scheduler.runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"update", "ok"}));
  EXPECT_EQ(service.calls,
            (std::vector<std::string>{"begin", "read", "rollback", "begin", "read", "commit"}));
  EXPECT_EQ(service.count, 1);
}

// A listener's own documents are named without knowing who it is: the signed-in listener's
// id is filled in, several documents read and written together in one commit.
TEST_F(FirestoreDocumentDatabaseTest, ATransactionReadsAndWritesTheListenersOwnDocuments) {
  FirestoreConfig config{"proj", "", std::string("localhost:1")};
  config.credentials = EmulatorSignIn::fixed("proj", "ListenerA");
  // Takes the place of the fixture's database, which has no credentials, on the same transport and
  // executors. The transport is scripted, so nothing connects to the host in the configuration.
  database = std::make_unique<FirestoreDocumentDatabase>(config, scheduler.main(),
                                                         scheduler.utility(), transport);
  const DocumentPath vote{{{"counters", "shared"}, {"votes", DocumentPath::kListener}}};
  std::vector<std::size_t> shown;
  database->runTransaction(
      {kShared, vote},
      [&](const std::vector<DocumentRead>& reads) {
        shown.push_back(reads.size());
        // The first document written was not among those read, which a transaction allows. The
        // listener's placeholder has to be filled in for the reads and for the writes alike.
        return std::vector<DocumentWrite>{
            {DocumentPath{{{"listeners", DocumentPath::kListener}}}, {{"at", RequestTime{}}}},
            {vote, {{"format", std::string("096000-24")}}},
            {kShared, {{"count", std::int64_t{1}}}}};
      },
      recordOutcome());
  scheduler.runUntilIdle();
  EXPECT_EQ(shown, (std::vector<std::size_t>{2}));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok"}));
  const auto reads = transport->requestsTo(":batchGet");
  ASSERT_EQ(reads.size(), 1U);
  const std::string documents = "projects/proj/databases/(default)/documents/";
  EXPECT_EQ(json::parse(reads[0].body)["documents"],
            json::array({std::string(kSharedName), documents + "counters/shared/votes/ListenerA"}));
  // The names come in the order the update returned them, which is why writes[0] below is the
  // listener's document with the server's time.
  EXPECT_EQ(service.committed,
            (std::vector<std::string>{documents + "listeners/ListenerA",
                                      documents + "counters/shared/votes/ListenerA",
                                      std::string(kSharedName)}));
  const auto commit = json::parse(transport->requestsTo(":commit").at(0).body);
  EXPECT_EQ(commit["writes"][0]["updateTransforms"],
            json::parse(R"([{"fieldPath":"at","setToServerValue":"REQUEST_TIME"}])"));
  // The begin, the read and the commit each have to carry the token, not just the commit.
  for (const auto& request : transport->requests()) {
    EXPECT_NE(std::find_if(request.headers.begin(), request.headers.end(),
                           [](const auto& header) {
                             return header.first == "Authorization" &&
                                    header.second.starts_with("Bearer ");
                           }),
              request.headers.end());
  }
}

// Without a listener signed in, a transaction that names the listener's documents fails
// before anything is asked; whether it may pass later is the sign-in's to say.
TEST_F(FirestoreDocumentDatabaseTest, AListenersDocumentWithoutASignInFailsWithoutAsking) {
  const DocumentPath vote{{{"counters", "shared"}, {"votes", DocumentPath::kListener}}};
  std::optional<DatabaseError> failure;
  // Only one of the two paths needs a listener, but the whole transaction is refused, and not even
  // a begin is sent.
  database->runTransaction(
      {kShared, vote},
      [](const std::vector<DocumentRead>&) { return std::vector<DocumentWrite>{}; },
      [&](const std::optional<DatabaseError>& error) { failure = error; });
  scheduler.runUntilIdle();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "UNAUTHENTICATED");
  EXPECT_FALSE(failure->transient) << "no sign-in at all";
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(FirestoreDocumentDatabaseTest, NothingIsAskedOrAnsweredOnceDestroyed) {
  bool answered = false;
  database->getDocument("counters", "shared", [&](const DocumentRead&) { answered = true; });
  database->runTransaction({kShared}, increment(), recordOutcome());
  // Both calls are still queued in the scheduler, which outlives the database, so the tasks run
  // afterwards and must notice that it is gone.
  database.reset();
  scheduler.advanceUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(FirestoreDocumentDatabaseTest, AnUpdateInFlightIsNotCommittedOnceDestroyed) {
  database->runTransaction({kShared}, increment(), recordOutcome());
  // A single step takes the transaction through both requests, leaving the update as the next
  // task; the test relies on that split to destroy the database in between.
  scheduler.runNext();  // begins and reads; the update waits on the main executor
  database.reset();
  scheduler.advanceUntilIdle();
  EXPECT_TRUE(shownCounts.empty());
  EXPECT_TRUE(outcomes.empty());
  // Neither a commit nor a rollback follows: once the database is gone, nothing more is sent for
  // the open transaction.
  EXPECT_EQ(service.calls, (std::vector<std::string>{"begin", "read"}));
}

}  // namespace
}  // namespace quorvane
