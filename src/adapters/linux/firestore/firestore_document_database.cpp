/*
 * Runs blocking Firestore calls on a worker executor and hands the results to the main executor,
 * so callers need not wait for the network. A single read or write makes one hop each way. A
 * transaction goes worker, main, worker: it begins and reads, lets the caller's update choose the
 * writes, then commits, and on contention goes round again after a pause. One transaction is
 * active at a time; finishing it starts the next in the queue. Queued work shares ownership of the
 * session, whose closed flag, set by the destructor, makes leftover items return early.
 */
#include "adapters/linux/firestore/firestore_document_database.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <random>
#include <utility>

#include "adapters/linux/firestore/firestore_client.hpp"
#include "adapters/linux/firestore/firestore_error.hpp"

namespace quorvane {
namespace {

// Marks a failure thrown by the caller's own update; such an error goes straight to `finish` and
// is not retried.
constexpr const char* kUpdateFailed = "update";

}  // namespace

/// The state that work in flight shares with the database: it outlives the database as long
/// as some queued item holds it, and tells that item when the database is gone.
class FirestoreDocumentDatabase::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const FirestoreConfig& config, Executor& mainExecutor, Executor& worker,
          std::shared_ptr<HttpTransport> transport)
      : client_(config, std::move(transport)),
        main_(mainExecutor),
        worker_(worker),
        random_(std::random_device{}()) {}

  // Drops the waiting transactions without calling their completions. Items already posted still
  // run, but see the flag and return.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }

  void get(const std::string& collection, const std::string& documentId,
           ReadCompletion completion) {
    // The strings are captured by value because the work runs after the caller's references may be
    // gone.
    toWorker([self = shared_from_this(), collection, documentId,
              completion = std::move(completion)]() mutable {
      if (self->isClosed()) {
        return;
      }
      DocumentRead read = self->client_.getDocument(collection, documentId);
      self->toMain(
          [completion = std::move(completion), read = std::move(read)] { completion(read); });
    });
  }

  void set(const std::string& collection, const std::string& documentId, DocumentFields fields,
           WriteCompletion completion) {
    toWorker([self = shared_from_this(), collection, documentId, fields = std::move(fields),
              completion = std::move(completion)]() mutable {
      if (self->isClosed()) {
        return;
      }
      auto error = self->client_.setDocument(collection, documentId, fields);
      self->toMain(
          [completion = std::move(completion), error = std::move(error)] { completion(error); });
    });
  }

  // Starts the transaction if none is running, else queues it. After `close()` it is dropped and
  // its completion is not called.
  void transact(std::vector<DocumentPath> reads, TransactionUpdate update,
                WriteCompletion completion) {
    auto transaction = std::make_shared<Transaction>();
    transaction->reads = std::move(reads);
    transaction->update = std::move(update);
    transaction->completion = std::move(completion);
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return;
      }
      if (transactionRunning_) {
        waiting_.push_back(std::move(transaction));
        return;
      }
      // Set under the same lock as the check, so two callers cannot both start. The post below
      // happens after unlocking because `toWorker` takes the same non-recursive mutex.
      transactionRunning_ = true;
    }
    toWorker([self = shared_from_this(), transaction] { self->attempt(transaction); });
  }

 private:
  // What one transaction carries through its hops and retries. It needs no lock, as each step
  // hands it to the next and then leaves it alone.
  struct Transaction {
    std::vector<DocumentPath> reads;
    TransactionUpdate update;
    WriteCompletion completion;
    int attempts = 0;
    // The server's transaction of the current attempt, then of the aborted one.
    std::string id;
  };
  using TransactionPointer = std::shared_ptr<Transaction>;

  [[nodiscard]] bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Posting happens under the lock so that `close()` cannot slip in between the check and
  // the post and leave an item on a worker that is being torn down.
  void toWorker(Work work, Duration delay = Duration::zero()) {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    if (delay > Duration::zero()) {
      worker_.postAfter(delay, std::move(work));
    } else {
      worker_.post(std::move(work));
    }
  }

  void toMain(Work work) {
    if (isClosed()) {
      return;
    }
    // Checked again when the item runs, since the database may have been closed while it was
    // queued. `work` runs without the mutex, so a completion can call back into the database.
    main_.post([self = shared_from_this(), work = std::move(work)] {
      if (!self->isClosed()) {
        work();
      }
    });
  }

  /// One attempt, up to the hand-off of the reads to the main executor. Paths that cannot
  /// be resolved (no listener signed in) fail it before anything is asked of the service.
  void attempt(const TransactionPointer& transaction) {
    if (isClosed()) {
      return;
    }
    std::vector<DocumentPath> paths;
    for (const DocumentPath& path : transaction->reads) {
      auto resolved = client_.resolve(path);
      if (resolved.error) {
        finish(transaction, std::move(resolved.error));
        return;
      }
      paths.push_back(std::move(resolved.path));
    }
    // Counted before the begin call, so an attempt that fails there uses up one of the allowed
    // tries as well.
    ++transaction->attempts;
    // The id is empty on the first attempt; on a retry it is still the one from the aborted
    // attempt.
    auto began = client_.beginTransaction(transaction->id);
    if (began.error) {
      retryOrFinish(transaction, std::move(*began.error));
      return;
    }
    transaction->id = std::move(began.transaction);
    auto reads = client_.getDocumentsInTransaction(paths, transaction->id);
    if (reads.error) {
      // Releases the read locks now instead of leaving them until the server transaction expires.
      client_.rollback(transaction->id);
      retryOrFinish(transaction, std::move(*reads.error));
      return;
    }
    toMain([self = shared_from_this(), transaction, documents = std::move(reads.documents)] {
      self->askForUpdate(transaction, documents);
    });
  }

  /// On the main executor.
  void askForUpdate(const TransactionPointer& transaction,
                    const std::vector<DocumentRead>& documents) {
    std::vector<DocumentWrite> writes;
    std::optional<DatabaseError> failure;
    try {
      // Called anew on each attempt with freshly read documents, so it can run up to five times
      // for one transaction.
      writes = transaction->update(documents);
    } catch (const std::exception& error) {
      failure = DatabaseError{kUpdateFailed,
                              std::string("The transaction update failed: ") + error.what()};
    } catch (...) {
      failure = DatabaseError{kUpdateFailed, "The transaction update failed"};
    }
    // Back to the worker, because rollback and commit block.
    toWorker([self = shared_from_this(), transaction, writes = std::move(writes),
              failure = std::move(failure)]() mutable {
      if (failure) {
        self->client_.rollback(transaction->id);
        self->finish(transaction, failure);
        return;
      }
      self->write(transaction, std::move(writes));
    });
  }

  void write(const TransactionPointer& transaction, std::vector<DocumentWrite> writes) {
    if (isClosed()) {
      return;
    }
    // Nothing to write counts as success: the completion gets no error.
    if (writes.empty()) {
      client_.rollback(transaction->id);
      finish(transaction, std::nullopt);
      return;
    }
    // The update names its own paths, so they are resolved here too, all of them before the
    // commit, so that one bad path stops the whole set.
    for (DocumentWrite& write : writes) {
      auto resolved = client_.resolve(write.path);
      if (resolved.error) {
        client_.rollback(transaction->id);
        finish(transaction, std::move(resolved.error));
        return;
      }
      write.path = std::move(resolved.path);
    }
    auto error = client_.commit(writes, transaction->id);
    if (error) {
      retryOrFinish(transaction, std::move(*error));
      return;
    }
    finish(transaction, std::nullopt);
  }

  // With a limit of 5, contention on attempts 1 to 4 schedules another one, and on the fifth its
  // error goes to the caller. During the pause the worker is free for other items, but waiting
  // transactions stay queued.
  void retryOrFinish(const TransactionPointer& transaction, DatabaseError error) {
    if (firestore_error::isContention(error) &&
        transaction->attempts < kMaximumTransactionAttempts) {
      toWorker([self = shared_from_this(), transaction] { self->attempt(transaction); },
               retryPause(transaction->attempts));
      return;
    }
    finish(transaction, std::move(error));
  }

  // Each running transaction has to end here, or those waiting would not start. The running flag
  // stays set when the next one is taken, so a new caller cannot overtake the queue.
  void finish(const TransactionPointer& transaction, std::optional<DatabaseError> error) {
    toMain([transaction, error = std::move(error)] { transaction->completion(error); });
    TransactionPointer next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        transactionRunning_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    toWorker([self = shared_from_this(), next] { self->attempt(next); });
  }

  /// Doubles with each failed attempt, plus up to as much again at random, so that two
  /// writers that collided do not collide again at once.
  Duration retryPause(int failedAttempts) {
    // After attempt 1 the base is 100 ms and the pause 100 to 200 ms; after attempt 4 it is 800 ms
    // and 800 to 1600 ms.
    const Duration base = kFirstRetryPause * (1 << (failedAttempts - 1));
    std::lock_guard lock(mutex_);
    std::uniform_int_distribution<Duration::rep> jitter(0, base.count());
    return base + Duration(jitter(random_));
  }

  FirestoreClient client_;
  Executor& main_;
  Executor& worker_;
  // Guards the closed and running flags, the queue and the random generator.
  mutable std::mutex mutex_;
  bool closed_ = false;
  bool transactionRunning_ = false;
  std::deque<TransactionPointer> waiting_;
  std::minstd_rand random_;
};

FirestoreDocumentDatabase::FirestoreDocumentDatabase(const FirestoreConfig& config,
                                                     Executor& mainExecutor,
                                                     std::shared_ptr<HttpTransport> transport)
    : ownWorker_(std::make_unique<ThreadPoolExecutor>("firestore", 1)),
      session_(std::make_shared<Session>(config, mainExecutor, *ownWorker_, std::move(transport))) {
}

FirestoreDocumentDatabase::FirestoreDocumentDatabase(const FirestoreConfig& config,
                                                     Executor& mainExecutor, Executor& worker,
                                                     std::shared_ptr<HttpTransport> transport)
    : session_(std::make_shared<Session>(config, mainExecutor, worker, std::move(transport))) {}

// Closing comes before the members are destroyed, so nothing new is posted to the worker while it
// is torn down.
FirestoreDocumentDatabase::~FirestoreDocumentDatabase() {
  session_->close();
}

void FirestoreDocumentDatabase::getDocument(const std::string& collection,
                                            const std::string& documentId,
                                            ReadCompletion completion) {
  session_->get(collection, documentId, std::move(completion));
}

void FirestoreDocumentDatabase::setDocument(const std::string& collection,
                                            const std::string& documentId, DocumentFields fields,
                                            WriteCompletion completion) {
  session_->set(collection, documentId, std::move(fields), std::move(completion));
}

void FirestoreDocumentDatabase::runTransaction(std::vector<DocumentPath> reads,
                                               TransactionUpdate update,
                                               WriteCompletion completion) {
  session_->transact(std::move(reads), std::move(update), std::move(completion));
}

}  // namespace quorvane
