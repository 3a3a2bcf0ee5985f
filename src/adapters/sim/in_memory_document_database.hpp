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
/// complete as work items of the main executor; reads and writes can be made to fail. Each
/// instance is one listener's client; `asListener` gives another listener's client of the
/// same documents. Held by a `std::shared_ptr`: a transaction whose database is gone by its
/// turn fails.
class InMemoryDocumentDatabase final
    : public DocumentDatabase,
      public std::enable_shared_from_this<InMemoryDocumentDatabase> {
 public:
  static constexpr const char* kSimulatedListener = "simulated-listener";

  /// Completes on the scheduler's main executor; a RequestTime field is stored as the
  /// scheduler's time. `listener` is who is signed in; empty: no one.
  explicit InMemoryDocumentDatabase(Scheduler& scheduler,
                                    std::string listener = kSimulatedListener);

  /// Another listener's client of these documents (errors and counts shared too).
  [[nodiscard]] std::shared_ptr<InMemoryDocumentDatabase> asListener(std::string listener) const;

  void getDocument(const std::string& collection, const std::string& documentId,
                   ReadCompletion completion) override;
  void setDocument(const std::string& collection, const std::string& documentId,
                   DocumentFields fields, WriteCompletion completion) override;
  void runTransaction(std::vector<DocumentPath> reads, TransactionUpdate update,
                      WriteCompletion completion) override;

  // Set-up and inspection; `kListener` in a path names this client's listener.
  void putDocument(const std::string& collection, const std::string& documentId,
                   DocumentFields fields);
  void putDocument(const DocumentPath& path, DocumentFields fields);
  [[nodiscard]] std::optional<DocumentFields> document(const std::string& collection,
                                                       const std::string& documentId) const;
  [[nodiscard]] std::optional<DocumentFields> document(const DocumentPath& path) const;
  /// Makes reads (also those of transactions) fail with `error` until cleared.
  void setReadError(std::optional<DatabaseError> error);
  /// Makes writes (also those of transactions) fail with `error` until cleared.
  void setWriteError(std::optional<DatabaseError> error);
  /// Requests made by every client: reads, and writes or commits.
  [[nodiscard]] int requestCount() const;
  /// Transactions committed by every client.
  [[nodiscard]] int commitCount() const;

 private:
  struct Store {
    std::mutex mutex;
    std::map<std::string, DocumentFields> documents;
    std::optional<DatabaseError> readError;
    std::optional<DatabaseError> writeError;
    int requestCount = 0;
    int commitCount = 0;
  };

  InMemoryDocumentDatabase(Scheduler& scheduler, std::string listener,
                           std::shared_ptr<Store> store);

  /// The path as text, `kListener` filled in; none while no one is signed in.
  [[nodiscard]] std::optional<std::string> place(const DocumentPath& path) const;
  /// The transaction's reads and writes, under the store's lock.
  std::optional<DatabaseError> transact(const std::vector<DocumentPath>& reads,
                                        const TransactionUpdate& update);
  void stampRequestTimes(DocumentFields& fields) const;

  Executor& main_;
  Scheduler& clock_;
  std::string listener_;
  std::shared_ptr<Store> store_;
};

}  // namespace quorvane
