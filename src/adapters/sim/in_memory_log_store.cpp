/*
 * Simulates a system log store whose entries are kept per subsystem in date order. append() keeps
 * that order, and query() relies on it to find its starting point by binary search. Callers read
 * through sessions from openLocal(), which forward each request to the store, and both opening and
 * querying can be made to fail.
 */
#include "adapters/sim/in_memory_log_store.hpp"

#include <algorithm>
#include <utility>

namespace quorvane {

class InMemoryLogStore::InMemorySession final : public LogStore::Session {
 public:
  // Holds a reference and no snapshot: the store must outlive the session, and entries appended
  // after opening are seen.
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
  auto& records = recordsBySubsystem_[std::move(subsystem)];
  // After every entry of the same date: equal dates keep the order they were written in.
  auto at = std::upper_bound(records.begin(), records.end(), entry.date,
                             [](auto date, const Record& r) { return date < r.entry.date; });
  // With dates 1, 3, 3 in place, a new 2 goes between 1 and the first 3, and a new 3 goes last.
  records.insert(at, Record{std::move(process), std::move(entry)});
}

void InMemoryLogStore::setOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  // Affects later openLocal() calls only; sessions already open keep working.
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
  // Drops the entries but leaves the failure settings as they are.
  recordsBySubsystem_.clear();
}

std::unique_ptr<LogStore::Session> InMemoryLogStore::openLocal() {
  std::lock_guard lock(mutex_);
  if (openFails_) {
    return nullptr;
  }
  return std::make_unique<InMemorySession>(*this);
}

std::optional<std::vector<StoredLogEntry>> InMemoryLogStore::query(
    std::string_view subsystem, std::string_view process,
    std::chrono::system_clock::time_point position) {
  std::lock_guard lock(mutex_);
  if (failingSubsystems_.contains(subsystem)) {
    // Nullopt means the query failed; a subsystem without entries gives an empty list instead.
    return std::nullopt;
  }
  std::vector<StoredLogEntry> found;
  auto records = recordsBySubsystem_.find(subsystem);
  if (records == recordsBySubsystem_.end()) {
    return found;
  }
  // The position is inclusive: with dates 10, 20, 20, 30 and position 20, reading starts at the
  // first 20.
  auto from = std::lower_bound(records->second.begin(), records->second.end(), position,
                               [](const Record& r, auto date) { return r.entry.date < date; });
  for (auto record = from; record != records->second.end(); ++record) {
    if (record->process == process) {
      found.push_back(record->entry);
    }
  }
  return found;
}

}  // namespace quorvane
