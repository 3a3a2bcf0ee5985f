/*
 * Simulates an asynchronous document database with a map keyed by collection and document id.
 * Plain reads and writes touch the map at once and only their completions are posted to the main
 * executor, whereas a transaction runs wholly as a posted item. They all go through read() and
 * write(), which count requests and apply the injected errors; putDocument() and document() bypass
 * both. One mutex guards the map, the errors and the counter.
 */
#include "adapters/sim/in_memory_document_database.hpp"

#include <utility>

namespace quorvane {

// Only references are kept, so the scheduler must outlive the database.
InMemoryDocumentDatabase::InMemoryDocumentDatabase(Scheduler& scheduler)
    : main_(scheduler.main()), clock_(scheduler) {}

void InMemoryDocumentDatabase::getDocument(const std::string& collection,
                                           const std::string& documentId,
                                           ReadCompletion completion) {
  // The result is fixed here: a write made before the completion runs does not change what it
  // receives.
  DocumentRead result = read({collection, documentId});
  main_.post(
      [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void InMemoryDocumentDatabase::setDocument(const std::string& collection,
                                           const std::string& documentId, DocumentFields fields,
                                           WriteCompletion completion) {
  auto error = write({collection, documentId}, std::move(fields));
  main_.post([completion = std::move(completion), error = std::move(error)] {
    // A caller that does not care about the outcome may pass an empty completion.
    if (completion) {
      completion(error);
    }
  });
}

void InMemoryDocumentDatabase::runTransaction(const std::string& collection,
                                              const std::string& documentId,
                                              TransactionUpdate update,
                                              WriteCompletion completion) {
  // The read, the update and the write run in one work item of the main executor: nothing
  // else can write between them.
  main_.post([weakSelf = weak_from_this(), key = Key{collection, documentId},
              update = std::move(update), completion = std::move(completion)] {
    // Holds the database alive until this item ends. A weak reference lets it be destroyed while
    // the transaction waits in the queue.
    const auto self = weakSelf.lock();
    std::optional<DatabaseError> error;
    // A failed read skips the update, and an update that returns nothing skips the write and
    // completes without an error. The mutex is taken inside read() and write() separately, so the
    // update runs unlocked and may itself use the database.
    if (!self) {
      error = DatabaseError{"UNAVAILABLE", "the database is closed"};
    } else if (const DocumentRead current = self->read(key); current.error) {
      error = current.error;
    } else if (auto fields = update(current)) {
      error = self->write(key, std::move(*fields));
    }
    if (completion) {
      completion(error);
    }
  });
}

// Stores the fields as given: a RequestTime stays unresolved, and a set write error has no effect.
void InMemoryDocumentDatabase::putDocument(const std::string& collection,
                                           const std::string& documentId, DocumentFields fields) {
  std::lock_guard lock(mutex_);
  documents_[{collection, documentId}] = std::move(fields);
}

std::optional<DocumentFields> InMemoryDocumentDatabase::document(
    const std::string& collection, const std::string& documentId) const {
  std::lock_guard lock(mutex_);
  auto found = documents_.find({collection, documentId});
  if (found == documents_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void InMemoryDocumentDatabase::setReadError(std::optional<DatabaseError> error) {
  std::lock_guard lock(mutex_);
  readError_ = std::move(error);
}

void InMemoryDocumentDatabase::setWriteError(std::optional<DatabaseError> error) {
  std::lock_guard lock(mutex_);
  writeError_ = std::move(error);
}

int InMemoryDocumentDatabase::requestCount() const {
  std::lock_guard lock(mutex_);
  return requestCount_;
}

DocumentRead InMemoryDocumentDatabase::read(const Key& key) {
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed requests count too. A transaction that writes adds
  // two, one that declines to write adds one.
  ++requestCount_;
  if (readError_) {
    return {std::nullopt, readError_};
  }
  auto found = documents_.find(key);
  if (found == documents_.end()) {
    // A missing document is no error: the result holds neither fields nor an error.
    return {};
  }
  return {found->second, std::nullopt};
}

std::optional<DatabaseError> InMemoryDocumentDatabase::write(const Key& key,
                                                             DocumentFields fields) {
  std::lock_guard lock(mutex_);
  ++requestCount_;
  if (writeError_) {
    return writeError_;
  }
  for (auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      value = clock_.now();  // as the service stamps it
    }
  }
  // Replaces the whole document; fields absent from the new set are gone.
  documents_[key] = std::move(fields);
  return std::nullopt;
}

}  // namespace quorvane
