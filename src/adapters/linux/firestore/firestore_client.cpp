/*
 * Reads and writes Firestore documents over its REST API, alone or in transactions, and returns
 * failures as `DatabaseError` values. An operation checks its paths, encodes its body, sends it
 * through `exchange()`, which adds the listener's token, and turns a bad answer into an error with
 * `failure()` or `invalidResponse()`. For a transaction, the id from `beginTransaction()` goes
 * into `getDocumentsInTransaction()` and then `commit()` or `rollback()`. Paths that contain the
 * listener placeholder pass through `resolve()` first, since `checkPath()` refuses them.
 */
#include "adapters/linux/firestore/firestore_client.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/firestore_error.hpp"
#include "adapters/linux/firestore/firestore_value_codec.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr long kNotFound = 404;

constexpr long kUnauthorized = 401;

std::string place(const std::string& collection, const std::string& documentId) {
  return collection + "/" + documentId;
}

std::string place(const DocumentPath& path) {
  std::string text;
  for (const auto& [collection, id] : path.steps) {
    text += (text.empty() ? "" : "/") + place(collection, id);
  }
  return text;
}

std::string text(const json& body) {
  // Invalid UTF-8 in a text value is replaced rather than failing the whole request; the
  // service would refuse it anyway.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

DatabaseError invalidResponse(const std::string& action, const std::string& what) {
  return {firestore_error::kInvalidResponse, action + " failed: " + what};
}

/// The "fields" member for a write, or the error naming the field that cannot be written.
std::pair<json, std::optional<DatabaseError>> encodedFields(const DocumentFields& fields,
                                                            const std::string& action) {
  try {
    return {firestore_json::encodeFields(fields), std::nullopt};
  } catch (const std::invalid_argument& error) {
    return {json(),
            DatabaseError{firestore_error::kInvalidArgument, action + " failed: " + error.what()}};
  }
}

/// A Document resource: its fields, or an error when it is not one.
DocumentRead documentRead(const json& document, const std::string& action) {
  // Malformed JSON arrives here as a discarded value, which is no object, so it ends in this error
  // as well.
  if (!document.is_object() || !document.contains("name")) {
    return {std::nullopt, invalidResponse(action, "the response holds no document")};
  }
  // A document without "fields" exists but is empty, unlike a missing one, for which the callers
  // return neither fields nor error.
  const auto fields = document.find("fields");
  return {fields == document.end() ? DocumentFields{} : firestore_json::decodeFields(*fields),
          std::nullopt};
}

}  // namespace

FirestoreClient::FirestoreClient(const FirestoreConfig& config,
                                 std::shared_ptr<HttpTransport> transport)
    : endpoint_(config),
      apiKey_(config.apiKey),
      transport_(std::move(transport)),
      credentials_(config.credentials) {}

DocumentRead FirestoreClient::getDocument(const std::string& collection,
                                          const std::string& documentId) const {
  if (auto invalid = checkPath(collection, documentId)) {
    return {std::nullopt, std::move(invalid)};
  }
  const std::string action = "Reading " + place(collection, documentId);
  const HttpResponse response =
      exchange(endpoint_.request("GET", endpoint_.documentUrl(collection, documentId)));
  // A missing document is an answer, not a failure, so it must be caught before the check of
  // success below.
  if (response.arrived() && response.status == kNotFound) {
    return {};
  }
  if (!response.succeeded()) {
    return {std::nullopt, failure(response, action)};
  }
  return documentRead(json::parse(response.body, nullptr, false), action);
}

std::optional<DatabaseError> FirestoreClient::setDocument(const std::string& collection,
                                                          const std::string& documentId,
                                                          const DocumentFields& fields) const {
  if (auto invalid = checkPath(collection, documentId)) {
    return invalid;
  }
  const std::string action = "Writing " + place(collection, documentId);
  // These values are set through `updateTransforms`, which only `commit()` sends, so they are
  // refused here before anything goes out.
  if (!firestore_json::requestTimeTransforms(fields).empty()) {
    return DatabaseError{firestore_error::kInvalidArgument,
                         action + " failed: the request's time is written in a transaction only"};
  }
  auto [encoded, error] = encodedFields(fields, action);
  if (error) {
    return error;
  }
  // Without an update mask the service replaces the whole field set.
  const HttpResponse response =
      exchange(endpoint_.request("PATCH", endpoint_.documentUrl(collection, documentId),
                                 text(json{{"fields", std::move(encoded)}})));
  if (!response.succeeded()) {
    return failure(response, action);
  }
  return std::nullopt;
}

FirestoreClient::Began FirestoreClient::beginTransaction(const std::string& retrying) const {
  const std::string action = "Starting a transaction";
  json readWrite = json::object();
  // The id of the transaction being retried is sent only when there is one; a first attempt sends
  // an empty "readWrite" object.
  if (!retrying.empty()) {
    readWrite["retryTransaction"] = retrying;
  }
  const HttpResponse response =
      exchange(endpoint_.request("POST", endpoint_.documentsMethodUrl("beginTransaction"),
                                 text(json{{"options", {{"readWrite", std::move(readWrite)}}}})));
  if (!response.succeeded()) {
    return {{}, failure(response, action)};
  }
  const auto body = json::parse(response.body, nullptr, false);
  // For a body that is no object the iterator is set to its end, so the test below stops there
  // before anything is dereferenced.
  const auto transaction = body.is_object() ? body.find("transaction") : body.end();
  if (transaction == body.end() || !transaction->is_string() || transaction->empty()) {
    return {{}, invalidResponse(action, "the response names no transaction")};
  }
  return {transaction->get<std::string>(), std::nullopt};
}

// Works on a copy of the path, and when no listener is signed in gives back the path as it came,
// placeholder included.
FirestoreClient::Resolved FirestoreClient::resolve(const DocumentPath& path) const {
  Resolved resolved{path, std::nullopt};
  for (auto& [collection, id] : resolved.path.steps) {
    if (id != DocumentPath::kListener) {
      continue;
    }
    // Signing in first: the id comes with the token.
    if (credentials_ && !credentials_->authorization().empty()) {
      id = credentials_->listenerId();
    }
    // Still the placeholder when there are no credentials or no token, empty when the credentials
    // have no id. The error is transient only while signing in has not been given up.
    if (id == DocumentPath::kListener || id.empty()) {
      return {path, DatabaseError{firestore_error::kUnauthenticated,
                                  "Naming " + place(path) + " failed: no listener is signed in",
                                  credentials_ && !credentials_->gaveUp()}};
    }
  }
  // Run after the replacement, because the placeholder itself would be refused and the listener's
  // id must pass the same rules.
  resolved.error = checkPath(resolved.path);
  return resolved;
}

// All or nothing: one bad path, error or unanswered name yields an error and no documents;
// otherwise the documents come back in the order of `paths`.
FirestoreClient::Reads FirestoreClient::getDocumentsInTransaction(
    const std::vector<DocumentPath>& paths, const std::string& transaction) const {
  std::string action = "Reading";
  json names = json::array();
  for (const DocumentPath& path : paths) {
    if (auto invalid = checkPath(path)) {
      return {{}, std::move(invalid)};
    }
    action += " " + place(path);
    names.push_back(endpoint_.documentName(path));
  }
  action += " in a transaction";
  // batchGet rather than a GET with a transaction parameter: the emulator cannot take the
  // transaction's bytes from a URL, and the service answers both the same way.
  const json request{{"documents", names}, {"transaction", transaction}};
  const HttpResponse response =
      exchange(endpoint_.request("POST", endpoint_.documentsMethodUrl("batchGet"), text(request)));
  if (!response.succeeded()) {
    return {{}, failure(response, action)};
  }
  // A stream of results sent as one JSON array, each answering for one document by name.
  auto results = json::parse(response.body, nullptr, false);
  // A lone object is wrapped so that the loop handles one shape; anything else that is no array
  // counts as no answers.
  if (results.is_object()) {
    results = json::array({std::move(results)});
  }
  // Keyed by name so that the order of the answers does not matter.
  std::map<std::string, DocumentRead> answered;
  for (const auto& result : results.is_array() ? results : json::array()) {
    if (!result.is_object()) {
      continue;
    }
    // An entry with neither member, or a found document without a text name, is passed over; a
    // document left without an answer is reported below.
    if (auto found = result.find("found"); found != result.end() && found->is_object() &&
                                           found->contains("name") &&
                                           (*found)["name"].is_string()) {
      answered[(*found)["name"].get<std::string>()] = documentRead(*found, action);
    } else if (auto missing = result.find("missing");
               missing != result.end() && missing->is_string()) {
      // An empty read records that the document is absent, which differs from having no entry at
      // all.
      answered[missing->get<std::string>()] = DocumentRead{};
    }
  }
  Reads reads;
  for (const auto& name : names) {
    const auto found = answered.find(name.get<std::string>());
    if (found == answered.end()) {
      return {{}, invalidResponse(action, "the response does not answer for every document")};
    }
    if (found->second.error) {
      return {{}, found->second.error};
    }
    reads.documents.push_back(std::move(found->second));
  }
  return reads;
}

// Sends all writes in one request, which Firestore applies together or not at all. A path or field
// that fails its check returns before anything is sent.
std::optional<DatabaseError> FirestoreClient::commit(const std::vector<DocumentWrite>& writes,
                                                     const std::string& transaction) const {
  std::string action = "Committing";
  json encodedWrites = json::array();
  for (const DocumentWrite& write : writes) {
    if (auto invalid = checkPath(write.path)) {
      return invalid;
    }
    // Extended before encoding, so an error about a field names the write it belongs to last.
    action += " " + place(write.path);
    auto [encoded, error] = encodedFields(write.fields, action);
    if (error) {
      return error;
    }
    json update{{"name", endpoint_.documentName(write.path)}, {"fields", std::move(encoded)}};
    json one{{"update", std::move(update)}};
    // Left out when empty, so a write without request times is a plain update. As no mask is sent,
    // the update replaces the document's whole field set.
    if (json transforms = firestore_json::requestTimeTransforms(write.fields);
        !transforms.empty()) {
      one["updateTransforms"] = std::move(transforms);
    }
    encodedWrites.push_back(std::move(one));
  }
  const json request{{"writes", std::move(encodedWrites)}, {"transaction", transaction}};
  const HttpResponse response =
      exchange(endpoint_.request("POST", endpoint_.documentsMethodUrl("commit"), text(request)));
  if (!response.succeeded()) {
    return failure(response, action);
  }
  return std::nullopt;
}

void FirestoreClient::rollback(const std::string& transaction) const {
  const json request{{"transaction", transaction}};
  // The outcome does not matter: an abandoned transaction expires by itself.
  (void)exchange(
      endpoint_.request("POST", endpoint_.documentsMethodUrl("rollback"), text(request)));
}

std::optional<DatabaseError> FirestoreClient::checkPath(const std::string& collection,
                                                        const std::string& documentId) {
  return checkPath(DocumentPath{{{collection, documentId}}});
}

std::optional<DatabaseError> FirestoreClient::checkPath(const DocumentPath& path) {
  if (path.steps.empty()) {
    return DatabaseError{firestore_error::kInvalidArgument, "an empty path names no document"};
  }
  for (const auto& [collection, id] : path.steps) {
    // A slash would add segments: "a/b" as a document id would point to a different depth. "." and
    // ".." would be read as path steps in a URL.
    for (const std::string* segment : {&collection, &id}) {
      if (segment->empty() || *segment == "." || *segment == ".." ||
          segment->find('/') != std::string::npos || *segment == DocumentPath::kListener) {
        return DatabaseError{firestore_error::kInvalidArgument,
                             "\"" + *segment + "\" cannot name a collection or document"};
      }
    }
  }
  return std::nullopt;
}

// Takes the request by value because its headers are rewritten between sends. At most two sends
// happen; a second 401 goes back to the caller.
HttpResponse FirestoreClient::exchange(HttpRequest request) const {
  if (!credentials_) {
    return transport_->perform(request);
  }
  const auto withAuthorization = [&request](const std::string& value) {
    // The earlier header goes first, so the repeated request carries only the new token; an empty
    // value leaves the header out altogether.
    std::erase_if(request.headers,
                  [](const auto& header) { return header.first == "Authorization"; });
    if (!value.empty()) {
      request.headers.emplace_back("Authorization", value);
    }
  };
  const std::string authorization = credentials_->authorization();
  withAuthorization(authorization);
  HttpResponse response = transport_->perform(request);
  // An expired or revoked token: renewed once, and the request sent again with it.
  if (response.status == kUnauthorized && !authorization.empty() &&
      credentials_->renewAfterRefusal(authorization)) {
    // Asked again rather than kept, since the renewal reports only whether it worked.
    withAuthorization(credentials_->authorization());
    response = transport_->perform(request);
  }
  return response;
}

DatabaseError FirestoreClient::failure(const HttpResponse& response,
                                       const std::string& action) const {
  DatabaseError error = firestore_error::fromResponse(response, action);
  // Refused as no one: worth trying again while signing in may still work.
  if (response.status == kUnauthorized) {
    // Overrides what `fromResponse` decided, for this status only; without credentials a retry
    // could not change the answer.
    error.transient = credentials_ && !credentials_->gaveUp();
  }
  error.message = firestore_error::redacted(std::move(error.message), apiKey_);
  return error;
}

}  // namespace quorvane
