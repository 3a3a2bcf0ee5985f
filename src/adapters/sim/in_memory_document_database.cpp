/*
 * Keeps documents in one flat map keyed by their path as text, such as "collection/id", in a store
 * that several clients can share. Plain reads and writes touch the store during the call and post
 * only their completion to the main executor, whereas a transaction is posted whole and runs
 * later. Each access to the store takes its mutex, and no caller's function runs while it is held.
 * The set-up and inspection methods go to the same map directly, without counting as requests.
 */
#include "adapters/sim/in_memory_document_database.hpp"

#include <utility>

namespace quorvane {
namespace {

// Used where a path names the signed-in listener and this client has none.
DatabaseError notSignedIn() {
  return {"UNAUTHENTICATED", "no listener is signed in", false};
}

}  // namespace

// Starts a store of its own; only clients made through asListener share one.
InMemoryDocumentDatabase::InMemoryDocumentDatabase(Scheduler& scheduler, std::string listener)
    : InMemoryDocumentDatabase(scheduler, std::move(listener), std::make_shared<Store>()) {}

InMemoryDocumentDatabase::InMemoryDocumentDatabase(Scheduler& scheduler, std::string listener,
                                                   std::shared_ptr<Store> store)
    : main_(scheduler.main()),
      clock_(scheduler),
      listener_(std::move(listener)),
      store_(std::move(store)) {}

std::shared_ptr<InMemoryDocumentDatabase> InMemoryDocumentDatabase::asListener(
    std::string listener) const {
  // The constructor that takes a store is private, so std::make_shared could not call it. Handing
  // the new object to a shared_ptr still sets up weak_from_this, which runTransaction needs.
  return std::shared_ptr<InMemoryDocumentDatabase>(
      new InMemoryDocumentDatabase(clock_, std::move(listener), store_));
}

// The outcome is fixed during the call, so a write made before the completion runs does not show
// in it. A missing document is no error: the result then has neither fields nor error.
void InMemoryDocumentDatabase::getDocument(const std::string& collection,
                                           const std::string& documentId,
                                           ReadCompletion completion) {
  DocumentRead result;
  {
    std::lock_guard lock(store_->mutex);
    ++store_->requestCount;
    if (store_->readError) {
      result.error = store_->readError;
    } else if (auto found = store_->documents.find(collection + "/" + documentId);
               found != store_->documents.end()) {
      result.fields = found->second;
    }
  }
  // Posted after the lock is released, with the result moved into the work item, so the completion
  // may use this database and does not depend on it still existing.
  main_.post(
      [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// Replaces the whole document rather than merging fields, and does so before returning. The
// completion may be empty.
void InMemoryDocumentDatabase::setDocument(const std::string& collection,
                                           const std::string& documentId, DocumentFields fields,
                                           WriteCompletion completion) {
  std::optional<DatabaseError> error;
  stampRequestTimes(fields);
  {
    std::lock_guard lock(store_->mutex);
    // Counted before the error is looked at, so a request made to fail counts too.
    ++store_->requestCount;
    error = store_->writeError;
    if (!error) {
      store_->documents[collection + "/" + documentId] = std::move(fields);
    }
  }
  main_.post([completion = std::move(completion), error = std::move(error)] {
    if (completion) {
      completion(error);
    }
  });
}

void InMemoryDocumentDatabase::runTransaction(std::vector<DocumentPath> reads,
                                              TransactionUpdate update,
                                              WriteCompletion completion) {
  // The reads, the update and the writes run in one work item of the main executor: nothing
  // else can write between them.
  main_.post([weakSelf = weak_from_this(), reads = std::move(reads), update = std::move(update),
              completion = std::move(completion)] {
    const auto self = weakSelf.lock();
    // A weak reference does not keep the database alive while the work item waits. An instance not
    // owned by a shared_ptr has an empty one, so its transactions would end here as closed.
    const std::optional<DatabaseError> error =
        self ? self->transact(reads, update)
             : DatabaseError{"UNAVAILABLE", "the database is closed", true};
    if (completion) {
      completion(error);
    }
  });
}

// Reads, asks the update for writes, then commits them. Reads and commit count as separate
// requests: a transaction that writes adds 2 to requestCount and 1 to commitCount, while one whose
// update returns nothing adds 1 and 0.
std::optional<DatabaseError> InMemoryDocumentDatabase::transact(
    const std::vector<DocumentPath>& reads, const TransactionUpdate& update) {
  std::vector<DocumentRead> read;
  {
    std::lock_guard lock(store_->mutex);
    ++store_->requestCount;
    if (store_->readError) {
      return store_->readError;
    }
    for (const DocumentPath& path : reads) {
      const auto at = place(path);
      if (!at) {
        return notSignedIn();
      }
      const auto found = store_->documents.find(*at);
      // One result per path, in the order asked for, so the update can match them by position; a
      // missing document keeps its place as an empty read.
      read.push_back(found == store_->documents.end() ? DocumentRead{}
                                                      : DocumentRead{found->second, std::nullopt});
    }
  }
  // Asked without the lock: the update may inspect this database.
  std::vector<DocumentWrite> writes = update(read);
  if (writes.empty()) {
    return std::nullopt;
  }
  // Paths are resolved for all writes before the first is stored, so one that needs a listener
  // when nobody is signed in leaves the store untouched.
  std::vector<std::pair<std::string, DocumentFields>> placed;
  for (DocumentWrite& write : writes) {
    const auto at = place(write.path);
    if (!at) {
      return notSignedIn();
    }
    stampRequestTimes(write.fields);
    placed.emplace_back(*at, std::move(write.fields));
  }
  std::lock_guard lock(store_->mutex);
  ++store_->requestCount;
  if (store_->writeError) {
    return store_->writeError;
  }
  // Stored in the order given, so of two writes to the same path the later one stays.
  for (auto& [at, fields] : placed) {
    store_->documents[at] = std::move(fields);
  }
  ++store_->commitCount;
  return std::nullopt;
}

void InMemoryDocumentDatabase::putDocument(const std::string& collection,
                                           const std::string& documentId, DocumentFields fields) {
  putDocument(DocumentPath{{{collection, documentId}}}, std::move(fields));
}

// Stores the fields as given: a RequestTime is not replaced by the time, and a set write error
// does not apply. Does nothing when the path needs a listener and none is signed in.
void InMemoryDocumentDatabase::putDocument(const DocumentPath& path, DocumentFields fields) {
  if (const auto at = place(path)) {
    std::lock_guard lock(store_->mutex);
    store_->documents[*at] = std::move(fields);
  }
}

std::optional<DocumentFields> InMemoryDocumentDatabase::document(
    const std::string& collection, const std::string& documentId) const {
  return document(DocumentPath{{{collection, documentId}}});
}

std::optional<DocumentFields> InMemoryDocumentDatabase::document(const DocumentPath& path) const {
  const auto at = place(path);
  std::lock_guard lock(store_->mutex);
  // A path without a place is treated as a missing document. The lock is already held, since even
  // end() reads the shared map.
  const auto found = at ? store_->documents.find(*at) : store_->documents.end();
  if (found == store_->documents.end()) {
    return std::nullopt;
  }
  return found->second;
}

void InMemoryDocumentDatabase::setReadError(std::optional<DatabaseError> error) {
  std::lock_guard lock(store_->mutex);
  store_->readError = std::move(error);
}

void InMemoryDocumentDatabase::setWriteError(std::optional<DatabaseError> error) {
  std::lock_guard lock(store_->mutex);
  store_->writeError = std::move(error);
}

int InMemoryDocumentDatabase::requestCount() const {
  std::lock_guard lock(store_->mutex);
  return store_->requestCount;
}

int InMemoryDocumentDatabase::commitCount() const {
  std::lock_guard lock(store_->mutex);
  return store_->commitCount;
}

// Joins the steps with slashes. For listener "ana", the steps (users, kListener) and (rooms, 7)
// become "users/ana/rooms/7". With no listener, only paths that use kListener fail. The ids are
// not escaped, so a slash within one reads like a step boundary.
std::optional<std::string> InMemoryDocumentDatabase::place(const DocumentPath& path) const {
  std::string text;
  for (const auto& [collection, id] : path.steps) {
    if (id == DocumentPath::kListener && listener_.empty()) {
      return std::nullopt;
    }
    text += (text.empty() ? "" : "/") + collection + "/" +
            (id == DocumentPath::kListener ? listener_ : id);
  }
  return text;
}

void InMemoryDocumentDatabase::stampRequestTimes(DocumentFields& fields) const {
  for (auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      // Assigning to the existing entry changes the variant's held type but not the map's keys, so
      // the loop can go on.
      value = clock_.now();  // as the service stamps it
    }
  }
}

}  // namespace quorvane
