/*
 * Carries out single Firestore document operations as blocking HTTP exchanges and turns each
 * answer into fields or a `DatabaseError`. An operation builds its URL and request through
 * `endpoint_`, passes it to `exchange`, then checks the status before looking at the body. Failed
 * responses go through `failure`, which redacts the API key. A transaction is spread over several
 * calls: `beginTransaction` yields an id that the read and then `commit` or `rollback` must be
 * given. The client keeps no record of open transactions, so ending one is up to the caller.
 */
#include "adapters/linux/firestore/firestore_client.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/firestore_error.hpp"
#include "adapters/linux/firestore/firestore_value_codec.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr long kNotFound = 404;

std::string place(const std::string& collection, const std::string& documentId) {
  return collection + "/" + documentId;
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
  // The encoder reports a value it cannot write by throwing; catching that here turns it into a
  // returned error, so no request is sent for such fields.
  try {
    return {firestore_json::encodeFields(fields), std::nullopt};
  } catch (const std::invalid_argument& error) {
    return {json(),
            DatabaseError{firestore_error::kInvalidArgument, action + " failed: " + error.what()}};
  }
}

/// A Document resource: its fields, or an error when it is not one.
DocumentRead documentRead(const json& document, const std::string& action) {
  // Bodies are parsed with exceptions turned off, so malformed JSON arrives here as a discarded
  // value. That is not an object either, and ends in the same error as JSON of the wrong shape.
  if (!document.is_object() || !document.contains("name")) {
    return {std::nullopt, invalidResponse(action, "the response holds no document")};
  }
  // A document that exists without a "fields" member reads as an empty field set. This must stay
  // distinct from `std::nullopt`, which together with no error means that the document is missing.
  const auto fields = document.find("fields");
  return {fields == document.end() ? DocumentFields{} : firestore_json::decodeFields(*fields),
          std::nullopt};
}

}  // namespace

// `apiKey_` is a second copy, used only to redact error messages; the key that is sent belongs to
// `endpoint_`. The sign-in is dropped for the emulator because `exchange` would otherwise replace
// the Authorization header the endpoint has already set.
FirestoreClient::FirestoreClient(const FirestoreConfig& config,
                                 std::shared_ptr<HttpTransport> transport)
    : endpoint_(config),
      apiKey_(config.apiKey),
      transport_(std::move(transport)),
      // The emulator takes a token of its own (see FirestoreEndpoint).
      signIn_(config.usesEmulator() ? nullptr : config.signIn) {}

DocumentRead FirestoreClient::getDocument(const std::string& collection,
                                          const std::string& documentId) const {
  // Checked before any URL is built, so an unusable name costs no exchange.
  if (auto invalid = checkPath(collection, documentId)) {
    return {std::nullopt, std::move(invalid)};
  }
  const std::string action = "Reading " + place(collection, documentId);
  const HttpResponse response =
      exchange(endpoint_.request("GET", endpoint_.documentUrl(collection, documentId)));
  // This test has to come before the general failure check: a 404 is an answer here, and the empty
  // result carries neither fields nor an error.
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
  // Request-time values travel as transforms beside a write, as `commit` sends them. The PATCH
  // body below has room for plain fields only, so they are refused instead of being lost.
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
  // Starts as an explicit object because a default-constructed `json` is null. A first attempt
  // thus sends {"options":{"readWrite":{}}}, and a repeat adds "retryTransaction" inside the inner
  // object.
  json readWrite = json::object();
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
  // `find` is used on an object only; for anything else, a discarded parse result included, the
  // end iterator stands in, so that one test below covers a wrong shape and a missing member.
  const auto transaction = body.is_object() ? body.find("transaction") : body.end();
  if (transaction == body.end() || !transaction->is_string() || transaction->empty()) {
    return {{}, invalidResponse(action, "the response names no transaction")};
  }
  return {transaction->get<std::string>(), std::nullopt};
}

DocumentRead FirestoreClient::getDocumentInTransaction(const std::string& collection,
                                                       const std::string& documentId,
                                                       const std::string& transaction) const {
  // The name goes into the request body unencoded, so a slash in it would shift the path segments;
  // see `checkPath`.
  if (auto invalid = checkPath(collection, documentId)) {
    return {std::nullopt, std::move(invalid)};
  }
  const std::string action = "Reading " + place(collection, documentId) + " in a transaction";
  // batchGet rather than a GET with a transaction parameter: the emulator cannot take the
  // transaction's bytes from a URL, and the service answers both the same way.
  const json request{{"documents", json::array({endpoint_.documentName(collection, documentId)})},
                     {"transaction", transaction}};
  const HttpResponse response =
      exchange(endpoint_.request("POST", endpoint_.documentsMethodUrl("batchGet"), text(request)));
  if (!response.succeeded()) {
    return {std::nullopt, failure(response, action)};
  }
  // A stream of results sent as one JSON array; one of them answers for the document.
  auto results = json::parse(response.body, nullptr, false);
  // A lone result object is wrapped in an array so that the loop below handles both shapes.
  if (results.is_object()) {
    results = json::array({std::move(results)});
  }
  if (results.is_array()) {
    for (const auto& result : results) {
      // Entries that are not objects, or that hold neither "found" nor "missing", are passed over.
      // Only when no entry decides the matter is the response reported as invalid.
      if (!result.is_object()) {
        continue;
      }
      if (auto found = result.find("found"); found != result.end()) {
        return documentRead(*found, action);
      }
      // The same empty result that `getDocument` gives for a 404, so callers treat a missing
      // document alike inside and outside a transaction.
      if (result.contains("missing")) {
        return {};
      }
    }
  }
  return {std::nullopt, invalidResponse(action, "the response does not answer for the document")};
}

// Sends one write that both stores the document and ends the transaction. Unlike the other
// document calls it does not run `checkPath`; in a transaction the preceding
// `getDocumentInTransaction` has done so for the same names.
std::optional<DatabaseError> FirestoreClient::commit(const std::string& collection,
                                                     const std::string& documentId,
                                                     const DocumentFields& fields,
                                                     const std::string& transaction) const {
  const std::string action = "Committing " + place(collection, documentId);
  auto [encoded, error] = encodedFields(fields, action);
  if (error) {
    return error;
  }
  // No update mask is sent, so the service replaces the whole field set, as it does for
  // `setDocument`.
  json update{{"name", endpoint_.documentName(collection, documentId)},
              {"fields", std::move(encoded)}};
  json write{{"update", std::move(update)}};
  // The transforms are attached to the same write as the fields, so both take effect together or
  // not at all. The member is left out when there are none.
  if (json transforms = firestore_json::requestTimeTransforms(fields); !transforms.empty()) {
    write["updateTransforms"] = std::move(transforms);
  }
  const json request{{"writes", json::array({std::move(write)})}, {"transaction", transaction}};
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
  // The collection is tested first, so its error is the one returned when both are unusable. With
  // "a/b" as an id, the resulting path would have one segment too many and address something else.
  for (const std::string* segment : {&collection, &documentId}) {
    if (segment->empty() || *segment == "." || *segment == ".." ||
        segment->find('/') != std::string::npos) {
      return DatabaseError{firestore_error::kInvalidArgument,
                           "\"" + *segment + "\" cannot name a collection or document"};
    }
  }
  return std::nullopt;
}

HttpResponse FirestoreClient::exchange(HttpRequest request) const {
  // Without a sign-in the request goes out with the headers the endpoint gave it, which for the
  // emulator include its token.
  if (!signIn_) {
    return transport_->perform(request);
  }
  // Kept for the whole call because `renewAfterRefusal` is told which authorization was refused.
  std::string authorization = signIn_->authorization();
  const auto withAuthorization = [&request](const std::string& value) {
    // The old header is removed first, since the resend reuses the same request and would
    // otherwise carry two Authorization headers. An empty value leaves the request unsigned.
    std::erase_if(request.headers,
                  [](const auto& header) { return header.first == "Authorization"; });
    if (!value.empty()) {
      request.headers.emplace_back("Authorization", value);
    }
  };
  withAuthorization(authorization);
  HttpResponse response = transport_->perform(request);
  // An expired or revoked token: renewed once, and the request sent again with it.
  if (response.status == 401 && !authorization.empty() &&
      signIn_->renewAfterRefusal(authorization)) {
    // Asked for again because the value held above is the refused one. There is no loop: a second
    // 401 is returned to the caller like any other failure.
    withAuthorization(signIn_->authorization());
    response = transport_->perform(request);
  }
  return response;
}

DatabaseError FirestoreClient::failure(const HttpResponse& response,
                                       const std::string& action) const {
  DatabaseError error = firestore_error::fromResponse(response, action);
  // The message may quote text from the response, so the key is taken out here, before the error
  // leaves the client.
  error.message = firestore_error::redacted(std::move(error.message), apiKey_);
  return error;
}

}  // namespace quorvane
