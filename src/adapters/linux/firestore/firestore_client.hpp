#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/firestore/firestore_config.hpp"
#include "adapters/linux/firestore/firestore_endpoint.hpp"
#include "ports/document_database.hpp"
#include "ports/http_transport.hpp"

namespace quorvane {

/// The REST calls behind the document database, each one blocking exchange (or a few) that
/// answers in the port's terms. Thread-safe; meant for a worker thread. No error it returns
/// holds the API key.
class FirestoreClient {
 public:
  struct Began {
    std::string transaction;
    std::optional<DatabaseError> error;
  };
  /// A path with the listener's own id filled in, or why there is none.
  struct Resolved {
    DocumentPath path;
    std::optional<DatabaseError> error;
  };
  /// Documents read in a transaction, in the order asked, or the error.
  struct Reads {
    std::vector<DocumentRead> documents;
    std::optional<DatabaseError> error;
  };

  FirestoreClient(const FirestoreConfig& config, std::shared_ptr<HttpTransport> transport);

  [[nodiscard]] const FirestoreEndpoint& endpoint() const { return endpoint_; }

  /// A missing document (HTTP 404) reads as no fields and no error.
  [[nodiscard]] DocumentRead getDocument(const std::string& collection,
                                         const std::string& documentId) const;
  /// Replaces every field, creating the document when it is missing.
  [[nodiscard]] std::optional<DatabaseError> setDocument(const std::string& collection,
                                                         const std::string& documentId,
                                                         const DocumentFields& fields) const;

  /// `path` with the signed-in listener's id for DocumentPath::kListener: UNAUTHENTICATED
  /// while no one is signed in (transient unless signing in was given up for the run), and
  /// INVALID_ARGUMENT for a path that names no document (see checkPath). Asks nothing of the
  /// database.
  [[nodiscard]] Resolved resolve(const DocumentPath& path) const;

  /// A read-write transaction. `retrying` names the aborted transaction this one repeats,
  /// which keeps its place among competing writers.
  [[nodiscard]] Began beginTransaction(const std::string& retrying = {}) const;
  /// Reads resolved documents inside a transaction, which locks them against other writers.
  [[nodiscard]] Reads getDocumentsInTransaction(const std::vector<DocumentPath>& paths,
                                                const std::string& transaction) const;
  /// Commits writes of resolved documents together, each replacing the whole document.
  [[nodiscard]] std::optional<DatabaseError> commit(const std::vector<DocumentWrite>& writes,
                                                    const std::string& transaction) const;
  /// Ends a transaction without writing; failures only mean it will expire by itself.
  void rollback(const std::string& transaction) const;

  /// An INVALID_ARGUMENT error when the collection or id cannot name a document: empty,
  /// "." or "..", or holding a "/" (which would address another path).
  [[nodiscard]] static std::optional<DatabaseError> checkPath(const std::string& collection,
                                                              const std::string& documentId);
  [[nodiscard]] static std::optional<DatabaseError> checkPath(const DocumentPath& path);

 private:
  /// Sends `request`, as the signed-in user where there is one.
  [[nodiscard]] HttpResponse exchange(HttpRequest request) const;
  [[nodiscard]] DatabaseError failure(const HttpResponse& response,
                                      const std::string& action) const;

  FirestoreEndpoint endpoint_;
  std::string apiKey_;
  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<ListenerCredentials> credentials_;
};

}  // namespace quorvane
