/*
 * Drives a FirestoreClient through a scripted transport, so that its REST requests are recorded
 * and answered by the test itself, without a network. A test that expects traffic scripts a reply,
 * calls the client, then checks both sides: the decoded result or error, and the recorded URL,
 * headers and JSON body. The scripted handler stays in force until another replaces it, and the
 * record of requests grows over the whole test. Tests of refusals script nothing and check that
 * the record stayed empty.
 */
#include "adapters/linux/firestore/firestore_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/scripted_http_transport.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::jsonResponse;
using testing::ScriptedHttpTransport;

// Holds nothing that JSON would escape, so it can be spliced straight into a raw error body and
// searched for as it stands.
constexpr const char* kKey = "AIzaSecret-Key_42";
constexpr std::string_view kDocuments =
    "https://firestore.googleapis.com/v1/projects/proj/databases/(default)/documents";
// A document's name as request bodies carry it: the id's space, pipe and Ü stay as they are. In a
// URL the same id is percent-encoded, so the two forms must not be swapped.
constexpr std::string_view kName = "projects/proj/databases/(default)/documents/rates/a b|Ü";

class FirestoreClientTest : public ::testing::Test {
 protected:
  // Declared before the client, which takes it in its own initializer; members are initialized in
  // the order they are declared.
  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
  FirestoreClient client{FirestoreConfig{"proj", kKey, std::nullopt}, transport};

  // The handler owns copies of the status and the body, as it runs after this call has returned.
  void answer(long status, const std::string& body) {
    transport->respondWith(
        [status, body](const HttpRequest&) { return jsonResponse(status, body); });
  }
  // Counts from the start of the test, so it fits only while a single request has been sent; after
  // a second one the tests look at requests().back(). A function that returns a value cannot use
  // ASSERT, hence the empty request returned when there was none.
  HttpRequest onlyRequest() const {
    const auto requests = transport->requests();
    EXPECT_EQ(requests.size(), 1U);
    return requests.empty() ? HttpRequest{} : requests.front();
  }
  json onlyRequestBody() const { return json::parse(onlyRequest().body); }
};

// Three outcomes are told apart: fields (the document exists), neither fields nor error (it does
// not), or an error. A document without fields still exists: a 200 reply with a name and no
// "fields" gives an empty set, while a 404 gives none, whatever its body.
TEST_F(FirestoreClientTest, ReadsADocumentItsAbsenceOrAFailure) {
  struct Case {
    HttpResponse response;
    std::optional<DocumentFields> fields;
    std::optional<std::string> errorCode;
  };
  const Case cases[] = {
      {jsonResponse(200, R"({"name":"n","fields":{"count":{"integerValue":"3"}}})"),
       DocumentFields{{"count", std::int64_t{3}}}, std::nullopt},
      {jsonResponse(200, R"({"name":"n","createTime":"2026-01-01T00:00:00Z"})"), DocumentFields{},
       std::nullopt},
      {jsonResponse(404, R"({"error":{"code":404,"status":"NOT_FOUND"}})"), std::nullopt,
       std::nullopt},
      {jsonResponse(404, ""), std::nullopt, std::nullopt},
      {jsonResponse(403, R"({"error":{"status":"PERMISSION_DENIED"}})"), std::nullopt,
       "PERMISSION_DENIED"},
      {HttpResponse{0, "", "Operation timed out"}, std::nullopt, "transport"},
      // What the emulator answers for a collection path: not a document.
      {jsonResponse(200, "{}"), std::nullopt, "invalid-response"},
      {jsonResponse(200, "not json"), std::nullopt, "invalid-response"},
  };
  for (const Case& testCase : cases) {
    transport->respondWith([&testCase](const HttpRequest&) { return testCase.response; });
    const DocumentRead read = client.getDocument("rates", "a b|Ü");
    EXPECT_EQ(read.fields, testCase.fields) << testCase.response.body;
    // Both sides are optionals, so "no error" and a given code are checked by one comparison.
    EXPECT_EQ(read.error ? std::optional(read.error->code) : std::nullopt, testCase.errorCode)
        << testCase.response.body;
  }
  for (const auto& request : transport->requests()) {
    EXPECT_EQ(request.method, "GET");
    // The id is escaped byte by byte in UTF-8: the space becomes %20, the pipe %7C and Ü, two
    // bytes long, %C3%9C. The parentheses of (default) are left alone.
    EXPECT_EQ(request.url, std::string(kDocuments) + "/rates/a%20b%7C%C3%9C");
  }
}

// Without an update mask Firestore replaces the document, so stored fields missing from the set
// are dropped. Comparing the full URL is what shows that no mask was added as a query parameter.
TEST_F(FirestoreClientTest, WritesTheWholeFieldSetWithoutAnUpdateMask) {
  answer(200, R"({"name":"n"})");
  const DocumentFields fields{{"count", std::int64_t{2}}, {"title", std::string("x")}};
  EXPECT_FALSE(client.setDocument("rates", "a b|Ü", fields));
  const HttpRequest request = onlyRequest();
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.url, std::string(kDocuments) + "/rates/a%20b%7C%C3%9C");
  EXPECT_EQ(
      json::parse(request.body),
      json::parse(R"({"fields":{"count":{"integerValue":"2"},"title":{"stringValue":"x"}}})"));
}

// A slash would add a segment to the path and so name another resource, and "." and ".." have a
// meaning of their own in a URL. The single read, the write and the read in a transaction all have
// to refuse them.
TEST_F(FirestoreClientTest, RefusesPathsThatDoNotNameOneDocumentWithoutAsking) {
  const std::pair<std::string, std::string> paths[] = {
      {"rates", ""}, {"rates", "."}, {"rates", ".."}, {"rates", "a/b"}, {"", "id"}, {"a/b", "id"},
  };
  for (const auto& [collection, documentId] : paths) {
    EXPECT_EQ(client.getDocument(collection, documentId).error->code, "INVALID_ARGUMENT");
    EXPECT_EQ(client.setDocument(collection, documentId, {})->code, "INVALID_ARGUMENT");
    EXPECT_EQ(client.getDocumentsInTransaction({DocumentPath{{{collection, documentId}}}}, "t")
                  .error->code,
              "INVALID_ARGUMENT");
  }
  EXPECT_TRUE(transport->requests().empty());
}

// The message has to name the field at fault, here "tags", as the code alone would not tell which
// value was refused. The commit of a transaction makes the same check before it sends anything.
TEST_F(FirestoreClientTest, RefusesToWriteAnUnsupportedValueWithoutAsking) {
  const DocumentFields fields{{"tags", UnsupportedValue{"arrayValue"}}};
  const auto error = client.setDocument("rates", "id", fields);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "INVALID_ARGUMENT");
  EXPECT_NE(error->message.find("tags"), std::string::npos) << error->message;
  EXPECT_EQ(client.commit({{DocumentPath{{{"rates", "id"}}}, fields}}, "t")->code,
            "INVALID_ARGUMENT");
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(FirestoreClientTest, TheKeyTravelsInAHeaderAndNeverComesBackInAnError) {
  // First way back for the key: the service quotes it in its own error message, which the client
  // passes on with "[api key]" in its place.
  transport->respondWith([](const HttpRequest&) {
    return jsonResponse(400, R"({"error":{"message":"API key not valid: )" + std::string(kKey) +
                                 R"(","status":"INVALID_ARGUMENT"}})");
  });
  const DocumentRead read = client.getDocument("rates", "id");
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->message.find(kKey), std::string::npos) << read.error->message;
  EXPECT_NE(read.error->message.find("[api key]"), std::string::npos) << read.error->message;

  // Second way: status 0 means there was no HTTP reply, and the text comes from the transport
  // instead of a JSON body. It needs the same replacement.
  transport->respondWith([](const HttpRequest&) {
    return HttpResponse{0, "", std::string("failed sending ") + kKey};
  });
  const auto error = client.setDocument("rates", "id", {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message.find(kKey), std::string::npos) << error->message;

  for (const auto& request : transport->requests()) {
    EXPECT_EQ(request.url.find(kKey), std::string::npos) << request.url;
    EXPECT_NE(std::find(request.headers.begin(), request.headers.end(),
                        std::pair<std::string, std::string>("X-Goog-Api-Key", kKey)),
              request.headers.end());
  }
}

// The transaction's token is opaque and has to come back character for character; the sample holds
// "+", "/" and "=", which an escaping step would change.
TEST_F(FirestoreClientTest, BeginsATransactionAndRepeatsAnAbortedOne) {
  answer(200, R"({"transaction":"EQcAAA+/=="})");
  const auto began = client.beginTransaction();
  EXPECT_EQ(began.transaction, "EQcAAA+/==");
  EXPECT_FALSE(began.error);
  EXPECT_EQ(onlyRequest().url, std::string(kDocuments) + ":beginTransaction");
  EXPECT_EQ(onlyRequestBody(), json::parse(R"({"options":{"readWrite":{}}})"));

  (void)client.beginTransaction("EQcAAA+/==");
  EXPECT_EQ(json::parse(transport->requests().back().body),
            json::parse(R"({"options":{"readWrite":{"retryTransaction":"EQcAAA+/=="}}})"));

  // A success without a token is an error, since there would be nothing to read or commit under.
  answer(200, "{}");
  EXPECT_EQ(client.beginTransaction().error->code, "invalid-response");
}

TEST_F(FirestoreClientTest, ReadsInsideTheTransaction) {
  const DocumentPath rate{{{"rates", "a b|Ü"}}};
  // A document nested in another: each pair is a collection and an id, joined in turn to
  // rates/x/votes/v.
  const DocumentPath other{{{"rates", "x"}, {"votes", "v"}}};
  const std::string otherName = "projects/proj/databases/(default)/documents/rates/x/votes/v";
  struct Case {
    std::string body;
    // One entry for each document asked for, nullopt for a missing one. A failed read is expected
    // to give no entries at all.
    std::vector<std::optional<DocumentFields>> fields;
    std::optional<std::string> errorCode;
  };
  // The last three replies have status 200 and still cannot be used: an object where an array
  // belongs, a document nobody asked for, and an empty array that leaves both documents
  // unanswered.
  const Case cases[] = {
      {R"([{"found":{"name":")" + std::string(kName) +
           R"(","fields":{"count":{"integerValue":"7"}}},"readTime":"x"},{"missing":")" +
           otherName + R"("}])",
       {DocumentFields{{"count", std::int64_t{7}}}, std::nullopt},
       std::nullopt},
      // The stream answers in its own order.
      {R"([{"transaction":"t"},{"missing":")" + otherName + R"("},{"missing":")" +
           std::string(kName) + R"(","readTime":"x"}])",
       {std::nullopt, std::nullopt},
       std::nullopt},
      {R"({"missing":")" + std::string(kName) + R"("})", {}, "invalid-response"},
      {R"([{"missing":"projects/proj/databases/(default)/documents/rates/y"}])",
       {},
       "invalid-response"},
      {R"([])", {}, "invalid-response"},
  };
  for (const auto& [body, fields, errorCode] : cases) {
    answer(200, body);
    const auto reads = client.getDocumentsInTransaction({rate, other}, "EQcAAA+/==");
    std::vector<std::optional<DocumentFields>> read;
    for (const auto& document : reads.documents) {
      read.push_back(document.fields);
    }
    EXPECT_EQ(read, fields) << body;
    EXPECT_EQ(reads.error ? std::optional(reads.error->code) : std::nullopt, errorCode) << body;
  }
  const HttpRequest request = transport->requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, std::string(kDocuments) + ":batchGet");
  EXPECT_EQ(json::parse(request.body),
            (json{{"documents", {kName, otherName}}, {"transaction", "EQcAAA+/=="}}));
}

TEST_F(FirestoreClientTest, CommitsWholeDocumentsTogetherInTheTransaction) {
  answer(200, R"({"commitTime":"2026-01-01T00:00:00Z"})");
  EXPECT_FALSE(client.commit({{DocumentPath{{{"rates", "a b|Ü"}}}, {{"count", std::int64_t{8}}}},
                              {DocumentPath{{{"rates", "x"}}}, {{"at", RequestTime{}}}}},
                             "EQcAAA+/=="));
  EXPECT_EQ(onlyRequest().url, std::string(kDocuments) + ":commit");
  // A RequestTime is no field value: it leaves "fields" as an empty object and becomes a transform
  // that has the server fill in "at". The integer 8 travels as the string "8", as Firestore's JSON
  // does with 64-bit integers.
  const json expected{
      {"writes",
       {{{"update", {{"name", kName}, {"fields", {{"count", {{"integerValue", "8"}}}}}}}},
        {{"update",
          {{"name", "projects/proj/databases/(default)/documents/rates/x"},
           {"fields", json::object()}}},
         {"updateTransforms", {{{"fieldPath", "at"}, {"setToServerValue", "REQUEST_TIME"}}}}}}},
      {"transaction", "EQcAAA+/=="}};
  EXPECT_EQ(onlyRequestBody(), expected);

  // The code comes from the body's "status", not from the HTTP number; ABORTED is what marks a
  // transaction worth running again.
  answer(409, R"({"error":{"code":409,"message":"Transaction lock timeout.","status":"ABORTED"}})");
  EXPECT_EQ(client.commit({{DocumentPath{{{"rates", "a"}}}, {}}}, "t")->code, "ABORTED");
}

// Whether a failure may pass later: the service or the network out of reach, or a refusal.
TEST_F(FirestoreClientTest, AnOutageIsTransientARefusalIsNot) {
  // The first case has no HTTP reply and the 502 has a body that is not JSON, so neither verdict
  // can rest on a status named in the body.
  const struct {
    HttpResponse response;
    bool transient = false;
  } cases[] = {
      {HttpResponse{0, "", "Could not resolve host"}, true},
      {jsonResponse(503, R"({"error":{"status":"UNAVAILABLE"}})"), true},
      {jsonResponse(502, "<html>"), true},
      {jsonResponse(429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"), true},
      {jsonResponse(409, R"({"error":{"status":"ABORTED"}})"), true},
      {jsonResponse(403, R"({"error":{"status":"PERMISSION_DENIED"}})"), false},
      {jsonResponse(400, R"({"error":{"status":"INVALID_ARGUMENT"}})"), false},
      // Refused as no one, and nothing to sign in with.
      {jsonResponse(401, R"({"error":{"status":"UNAUTHENTICATED"}})"), false},
  };
  for (const auto& c : cases) {
    transport->respondWith([&c](const HttpRequest&) { return c.response; });
    const auto read = client.getDocument("rates", "id");
    ASSERT_TRUE(read.error) << c.response.status;
    EXPECT_EQ(read.error->transient, c.transient) << c.response.status << " " << c.response.body;
  }
}

// The token alone identifies what to undo; no document is listed.
TEST_F(FirestoreClientTest, RollsBack) {
  answer(200, "{}");
  client.rollback("EQcAAA+/==");
  EXPECT_EQ(onlyRequest().url, std::string(kDocuments) + ":rollback");
  EXPECT_EQ(onlyRequestBody(), json::parse(R"({"transaction":"EQcAAA+/=="})"));
}

}  // namespace
}  // namespace quorvane
