#pragma once

#include <memory>

#include "adapters/linux/firestore/firestore_config.hpp"
#include "ports/document_database.hpp"
#include "ports/http_transport.hpp"
#include "runtime/executor.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {

/// The document database on Cloud Firestore's REST API (or its emulator). Requests run as
/// blocking exchanges on a worker; completions and transaction updates are posted to the
/// main executor. A transaction reads its documents inside a server transaction, asks
/// `update` on the main executor, then commits, or rolls back when there is nothing to
/// write; when another writer got in the way the whole step runs again, up to
/// `kMaximumTransactionAttempts` times, after a growing, jittered pause. This database's
/// transactions run one after another so that they never wait on each other's locks.
///
/// Once destroyed, nothing more is requested and no further completion is called.
class FirestoreDocumentDatabase final : public DocumentDatabase {
 public:
  static constexpr int kMaximumTransactionAttempts = 5;
  /// The pause after the first aborted attempt; it doubles for each further one.
  static constexpr Duration kFirstRetryPause = std::chrono::milliseconds{100};

  /// Runs its requests on a worker thread of its own through `transport`.
  FirestoreDocumentDatabase(const FirestoreConfig& config, Executor& mainExecutor,
                            std::shared_ptr<HttpTransport> transport);
  /// Runs its requests as work items of `worker` through `transport`. Both executors must
  /// outlive this object.
  FirestoreDocumentDatabase(const FirestoreConfig& config, Executor& mainExecutor, Executor& worker,
                            std::shared_ptr<HttpTransport> transport);
  ~FirestoreDocumentDatabase() override;

  void getDocument(const std::string& collection, const std::string& documentId,
                   ReadCompletion completion) override;
  void setDocument(const std::string& collection, const std::string& documentId,
                   DocumentFields fields, WriteCompletion completion) override;
  void runTransaction(std::vector<DocumentPath> reads, TransactionUpdate update,
                      WriteCompletion completion) override;

 private:
  class Session;

  // Declared first so that it is destroyed last, after the session has been closed.
  std::unique_ptr<ThreadPoolExecutor> ownWorker_;
  std::shared_ptr<Session> session_;
};

}  // namespace quorvane
