#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ports/log_store.hpp"

namespace quorvane {

/// A log store in memory that simulated players write their diagnostics into. Entries are
/// kept per subsystem in date order, so a query from a position reads only what follows.
class InMemoryLogStore final : public LogStore {
 public:
  void append(std::string subsystem, std::string process, StoredLogEntry entry);

  /// Makes `openLocal()` fail (as without the right to read the log) until cleared.
  void setOpenFails(bool fails);
  /// Makes queries of `subsystem` fail until cleared.
  void setQueriesFail(const std::string& subsystem, bool fail);
  void clear();

  std::unique_ptr<Session> openLocal() override;

 private:
  struct Record {
    std::string process;
    StoredLogEntry entry;
  };
  class InMemorySession;

  std::optional<std::vector<StoredLogEntry>> query(std::string_view subsystem,
                                                   std::string_view process,
                                                   std::chrono::system_clock::time_point position);

  std::mutex mutex_;
  std::map<std::string, std::vector<Record>, std::less<>> recordsBySubsystem_;
  bool openFails_ = false;
  std::set<std::string, std::less<>> failingSubsystems_;
};

}  // namespace quorvane
