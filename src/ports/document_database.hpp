#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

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
using DocumentValue = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string,
                                   DocumentTimestamp, UnsupportedValue, RequestTime>;
using DocumentFields = std::map<std::string, DocumentValue>;

/// A failed request. The message is for log lines and never holds credentials.
struct DatabaseError {
  /// The service's status name where it gave one ("NOT_FOUND", "ABORTED", "UNAVAILABLE"),
  /// else a short name of what failed ("transport").
  std::string code;
  std::string message;

  [[nodiscard]] std::string localizedDescription() const { return message; }
};

/// What reading one document gave: its fields, no document (`fields` empty), or an error.
struct DocumentRead {
  std::optional<DocumentFields> fields;
  std::optional<DatabaseError> error;
};

/// One cloud document collection per call: single-document reads, whole-document writes
/// (every field replaced, no merge), and a read-then-write transaction. Every completion
/// and every transaction update runs as a work item of the main executor.
class DocumentDatabase {
 public:
  using ReadCompletion = std::function<void(const DocumentRead& read)>;
  using WriteCompletion = std::function<void(const std::optional<DatabaseError>& error)>;
  /// Given the document as read inside the transaction (never an error), the whole
  /// document to write, or nothing to write.
  using TransactionUpdate = std::function<std::optional<DocumentFields>(const DocumentRead& read)>;

  DocumentDatabase() = default;
  DocumentDatabase(const DocumentDatabase&) = delete;
  DocumentDatabase& operator=(const DocumentDatabase&) = delete;
  virtual ~DocumentDatabase() = default;

  virtual void getDocument(const std::string& collection, const std::string& documentId,
                           ReadCompletion completion) = 0;
  virtual void setDocument(const std::string& collection, const std::string& documentId,
                           DocumentFields fields, WriteCompletion completion) = 0;
  /// Reads the document and writes what `update` returns as one atomic step. When another
  /// writer got in between, the whole step is tried again, calling `update` again with the
  /// newer document, a few times before it fails.
  virtual void runTransaction(const std::string& collection, const std::string& documentId,
                              TransactionUpdate update, WriteCompletion completion) = 0;
};

}  // namespace quorvane
