#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

/// A field value of a stored document. Types the system does not use (arrays, maps, bytes,
/// references, geo points) arrive as `UnsupportedValue` naming their type.
struct UnsupportedValue {
  std::string type;
  bool operator==(const UnsupportedValue&) const = default;
};
using DocumentTimestamp = std::chrono::system_clock::time_point;
/// Written only: the database's own time as it takes the write, stored (and read back) as a
/// timestamp. What the database's rules can hold a write's time to; a writer's clock may be
/// off.
struct RequestTime {
  bool operator==(const RequestTime&) const = default;
};
/// A list of texts (an array of strings; an array holding anything else is unsupported).
using DocumentTexts = std::vector<std::string>;
/// Counts by name (a map of integers; a map holding anything else is unsupported).
using DocumentCounts = std::map<std::string, std::int64_t>;
using DocumentValue =
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, DocumentTimestamp,
                 UnsupportedValue, RequestTime, DocumentTexts, DocumentCounts>;
using DocumentFields = std::map<std::string, DocumentValue>;

/// Where a document is: a collection and a document id at the top, then a collection within
/// that document and an id in it, and so on ("trackFormats/KEY/votes/ID"). `kListener` as an
/// id stands for the signed-in listener's own id, which the database fills in: what a
/// listener may write of its own is named without the program knowing who it is signed in
/// as.
struct DocumentPath {
  static constexpr const char* kListener = "{listener}";

  /// Each a collection and a document id in it.
  std::vector<std::pair<std::string, std::string>> steps;

  bool operator==(const DocumentPath&) const = default;
};

/// One document written whole (every field replaced, no merge) in a transaction.
struct DocumentWrite {
  DocumentPath path;
  DocumentFields fields;
};

/// A failed request. The message is for log lines and never holds credentials.
struct DatabaseError {
  /// The service's status name where it gave one ("NOT_FOUND", "ABORTED", "UNAVAILABLE"),
  /// else a short name of what failed ("transport").
  std::string code;
  std::string message;
  /// Whether the same request may well pass later: the service or the network out of reach,
  /// a sign-in not made yet. A refusal (of the rules, of the request's shape) is not.
  bool transient = false;

  [[nodiscard]] std::string localizedDescription() const { return message; }
};

/// What reading one document gave: its fields, no document (`fields` empty), or an error.
struct DocumentRead {
  std::optional<DocumentFields> fields;
  std::optional<DatabaseError> error;
};

/// A cloud document database: single-document reads and whole-document writes (every field
/// replaced, no merge) of a top-level collection, and transactions that read some
/// documents and commit writes of several together. Every completion and every transaction
/// update runs as a work item of the main executor.
class DocumentDatabase {
 public:
  using ReadCompletion = std::function<void(const DocumentRead& read)>;
  using WriteCompletion = std::function<void(const std::optional<DatabaseError>& error)>;
  /// Given the documents as read inside the transaction, in the order asked (never an
  /// error), the writes to commit together; none: nothing is written.
  using TransactionUpdate =
      std::function<std::vector<DocumentWrite>(const std::vector<DocumentRead>& reads)>;

  DocumentDatabase() = default;
  DocumentDatabase(const DocumentDatabase&) = delete;
  DocumentDatabase& operator=(const DocumentDatabase&) = delete;
  virtual ~DocumentDatabase() = default;

  virtual void getDocument(const std::string& collection, const std::string& documentId,
                           ReadCompletion completion) = 0;
  virtual void setDocument(const std::string& collection, const std::string& documentId,
                           DocumentFields fields, WriteCompletion completion) = 0;
  /// Reads the documents and writes what `update` returns as one atomic step. When another
  /// writer got in between, the whole step is tried again, calling `update` again with the
  /// newer documents, a few times before it fails. A path naming the listener fails the
  /// step (UNAUTHENTICATED) while no listener is signed in.
  virtual void runTransaction(std::vector<DocumentPath> reads, TransactionUpdate update,
                              WriteCompletion completion) = 0;
};

}  // namespace quorvane
