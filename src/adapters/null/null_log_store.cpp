/*
 * Opens a session that answers each query with an empty list, whatever subsystem, process or
 * position is asked for.
 */
#include "adapters/null/null_log_store.hpp"

namespace quorvane {
namespace {

class EmptySession final : public LogStore::Session {
 public:
  std::optional<std::vector<StoredLogEntry>> entries(
      std::string_view /*subsystem*/, std::string_view /*process*/,
      std::chrono::system_clock::time_point /*position*/) override {
    // An engaged optional with no entries, so the caller can tell "nothing found" from no result.
    return std::vector<StoredLogEntry>{};
  }
};

}  // namespace

std::unique_ptr<LogStore::Session> NullLogStore::openLocal() {
  return std::make_unique<EmptySession>();
}

}  // namespace quorvane
