/*
 * Keeps log records in memory and answers queries on them, with switches that make opening or
 * querying fail. A session holds no data of its own: it forwards to the store's query, so records
 * appended after it was opened are found too. One mutex guards the records and both switches.
 */
#include "platform/sim/in_memory_log_store.hpp"

#include <utility>

namespace quorvane {

class InMemoryLogStore::InMemorySession final : public LogStore::Session {
 public:
  // The session keeps a plain reference, so the store must outlive it.
  explicit InMemorySession(InMemoryLogStore& store) : store_(store) {}

  std::optional<std::vector<StoredLogEntry>> entries(
      std::string_view subsystem, std::string_view process,
      std::chrono::system_clock::time_point position) override {
    return store_.query(subsystem, process, position);
  }

 private:
  InMemoryLogStore& store_;
};

void InMemoryLogStore::append(std::string subsystem, std::string process, StoredLogEntry entry) {
  std::lock_guard lock(mutex_);
  records_.push_back(Record{std::move(subsystem), std::move(process), std::move(entry)});
}

void InMemoryLogStore::setOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  openFails_ = fails;
}

void InMemoryLogStore::setQueriesFail(const std::string& subsystem, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failingSubsystems_.insert(subsystem);
  } else {
    failingSubsystems_.erase(subsystem);
  }
}

void InMemoryLogStore::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::unique_ptr<LogStore::Session> InMemoryLogStore::openLocal() {
  std::lock_guard lock(mutex_);
  // Checked at opening alone; a session opened earlier goes on working.
  if (openFails_) {
    return nullptr;
  }
  return std::make_unique<InMemorySession>(*this);
}

std::optional<std::vector<StoredLogEntry>> InMemoryLogStore::query(
    std::string_view subsystem, std::string_view process,
    std::chrono::system_clock::time_point position) {
  std::lock_guard lock(mutex_);
  // A failed query gives no value, which differs from the empty list of a query that matched
  // nothing.
  if (failingSubsystems_.contains(subsystem)) {
    return std::nullopt;
  }
  std::vector<StoredLogEntry> found;
  // Matches come in the order they were appended, and an entry dated exactly at the position is
  // included.
  for (const auto& record : records_) {
    if (record.subsystem == subsystem && record.process == process &&
        record.entry.date >= position) {
      found.push_back(record.entry);
    }
  }
  return found;
}

}  // namespace quorvane
