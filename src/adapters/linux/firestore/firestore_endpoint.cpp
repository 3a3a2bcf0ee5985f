/*
 * Builds the addresses and requests for one project's default database. The constructor settles
 * emulator or production once, and the other methods just combine the stored base URL, project id
 * and key. Names for request bodies stay raw, while URLs are percent-encoded piece by piece.
 */
#include "adapters/linux/firestore/firestore_endpoint.hpp"

#include <utility>

#include "adapters/linux/firestore/url_encoding.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kDatabaseDocuments = "/databases/(default)/documents";

}  // namespace

FirestoreEndpoint::FirestoreEndpoint(const FirestoreConfig& config)
    : baseUrl_(config.usesEmulator() ? "http://" + *config.emulatorHost + "/v1/"
                                     : std::string(kProductionBaseUrl)),
      projectId_(config.projectId),
      // The emulator takes no key, and should never be handed a real one.
      apiKey_(config.usesEmulator() ? std::string() : config.apiKey) {}

// Project "p" with the step "rooms", "a b" gives "projects/p/databases/(default)/documents/rooms/a
// b"; further steps append further pairs.
std::string FirestoreEndpoint::documentName(const DocumentPath& path) const {
  std::string name = "projects/" + projectId_;
  name += kDatabaseDocuments;
  for (const auto& [collection, id] : path.steps) {
    name += '/';
    name += collection;
    name += '/';
    name += id;
  }
  return name;
}

std::string FirestoreEndpoint::documentName(std::string_view collection,
                                            std::string_view documentId) const {
  return documentName(DocumentPath{{{std::string(collection), std::string(documentId)}}});
}

// Same layout as `documentName`, but "a b" ends up as "a%20b". Pieces are encoded separately so
// that the joining slashes stay separators.
std::string FirestoreEndpoint::documentUrl(const DocumentPath& path) const {
  std::string url = baseUrl_ + "projects/" + url_encoding::percentEncode(projectId_);
  url += kDatabaseDocuments;
  for (const auto& [collection, id] : path.steps) {
    url += '/';
    url += url_encoding::percentEncode(collection);
    url += '/';
    url += url_encoding::percentEncode(id);
  }
  return url;
}

std::string FirestoreEndpoint::documentUrl(std::string_view collection,
                                           std::string_view documentId) const {
  return documentUrl(DocumentPath{{{std::string(collection), std::string(documentId)}}});
}

// Adds the colon itself and appends `method` unencoded, so pass a bare name such as "commit".
std::string FirestoreEndpoint::documentsMethodUrl(std::string_view method) const {
  std::string url = baseUrl_ + "projects/" + url_encoding::percentEncode(projectId_);
  url += kDatabaseDocuments;
  url += ':';
  url += method;
  return url;
}

HttpRequest FirestoreEndpoint::request(std::string method, std::string url,
                                       std::string body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.headers.emplace_back("Accept", "application/json");
  // An empty key means no header at all, for the emulator and for a project configured without a
  // key.
  if (!apiKey_.empty()) {
    request.headers.emplace_back(kApiKeyHeader, apiKey_);
  }
  return request;
}

}  // namespace quorvane
