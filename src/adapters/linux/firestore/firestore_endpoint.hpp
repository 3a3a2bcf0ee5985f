#pragma once

#include <string>
#include <string_view>

#include "adapters/linux/firestore/firestore_config.hpp"
#include "ports/document_database.hpp"
#include "ports/http_request.hpp"

namespace quorvane {

/// The URLs, resource names and headers of one project's default database in the REST API.
/// The API key travels in a header only, so URLs can be logged.
class FirestoreEndpoint {
 public:
  static constexpr std::string_view kProductionBaseUrl = "https://firestore.googleapis.com/v1/";
  static constexpr const char* kApiKeyHeader = "X-Goog-Api-Key";

  explicit FirestoreEndpoint(const FirestoreConfig& config);

  /// "https://firestore.googleapis.com/v1/" or "http://HOST:PORT/v1/" for an emulator.
  [[nodiscard]] const std::string& baseUrl() const { return baseUrl_; }
  /// The resource name used inside request and response bodies, not encoded:
  /// "projects/P/databases/(default)/documents/COLLECTION/ID[/COLLECTION/ID...]". The path's
  /// ids are as given (a listener's own already filled in).
  [[nodiscard]] std::string documentName(const DocumentPath& path) const;
  [[nodiscard]] std::string documentName(std::string_view collection,
                                         std::string_view documentId) const;
  /// The document's URL, each collection and id percent-encoded as one path segment.
  [[nodiscard]] std::string documentUrl(const DocumentPath& path) const;
  [[nodiscard]] std::string documentUrl(std::string_view collection,
                                        std::string_view documentId) const;
  /// The URL of a method on the documents of the database: "...documents:commit".
  [[nodiscard]] std::string documentsMethodUrl(std::string_view method) const;
  /// A request with the JSON content type and, outside the emulator, the API key.
  [[nodiscard]] HttpRequest request(std::string method, std::string url,
                                    std::string body = {}) const;

 private:
  std::string baseUrl_;
  std::string projectId_;
  std::string apiKey_;
};

}  // namespace quorvane
