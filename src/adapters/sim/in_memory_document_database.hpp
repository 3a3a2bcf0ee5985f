#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ports/document_database.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Documents in memory: the simulated platform's shared database, and the tests'. Requests
/// complete as work items of the main executor; reads and writes can be made to fail. Held
/// by a `std::shared_ptr`: a transaction whose database is gone by its turn fails.
class InMemoryDocumentDatabase final
    : public DocumentDatabase,
      public std::enable_shared_from_this<InMemoryDocumentDatabase> {
 public:
  /// Completes on the scheduler's main executor; a RequestTime field is stored as the
  /// scheduler's time.
  explicit InMemoryDocumentDatabase(Scheduler& scheduler);

  void getDocument(const std::string& collection, const std::string& documentId,
                   ReadCompletion completion) override;
  void setDocument(const std::string& collection, const std::string& documentId,
                   DocumentFields fields, WriteCompletion completion) override;
  void runTransaction(const std::string& collection, const std::string& documentId,
                      TransactionUpdate update, WriteCompletion completion) override;

  // Set-up and inspection
  void putDocument(const std::string& collection, const std::string& documentId,
                   DocumentFields fields);
  [[nodiscard]] std::optional<DocumentFields> document(const std::string& collection,
                                                       const std::string& documentId) const;
  /// Makes reads (also those of transactions) fail with `error` until cleared.
  void setReadError(std::optional<DatabaseError> error);
  /// Makes writes (also those of transactions) fail with `error` until cleared.
  void setWriteError(std::optional<DatabaseError> error);
  [[nodiscard]] int requestCount() const;

 private:
  using Key = std::pair<std::string, std::string>;

  DocumentRead read(const Key& key);
  std::optional<DatabaseError> write(const Key& key, DocumentFields fields);

  Executor& main_;
  Scheduler& clock_;
  mutable std::mutex mutex_;
  std::map<Key, DocumentFields> documents_;
  std::optional<DatabaseError> readError_;
  std::optional<DatabaseError> writeError_;
  int requestCount_ = 0;
};

}  // namespace quorvane
