#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// One entry of the system's log store as the format detection reads it.
struct StoredLogEntry {
  /// False for entries that are not plain log messages (activities, signposts).
  bool isLogMessage = true;
  std::chrono::system_clock::time_point date;
  std::string composedMessage;
};

/// The system's store of log entries written by other processes.
class LogStore {
 public:
  /// An opened store, for the queries of one detection.
  class Session {
   public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    virtual ~Session() = default;

    /// The entries of `subsystem` written by `process`, from `position` on, in store order;
    /// empty when the query fails.
    virtual std::optional<std::vector<StoredLogEntry>> entries(
        std::string_view subsystem, std::string_view process,
        std::chrono::system_clock::time_point position) = 0;
  };

  LogStore() = default;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;
  virtual ~LogStore() = default;

  /// Opens the local store; empty when this process may not or cannot read it.
  virtual std::unique_ptr<Session> openLocal() = 0;
};

}  // namespace quorvane
