#pragma once

#include <string>
#include <string_view>

namespace quorvane {

/// The subsystem every line of the application's own log channel is filed under.
inline constexpr std::string_view kAppLogSubsystem = "com.quorvane.app";

enum class LogLevel { info, error };

struct LogEntry {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::info;
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

/// The system log the application writes its own channel to. Safe to use from any thread.
class SystemLog {
 public:
  SystemLog() = default;
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;
  virtual ~SystemLog() = default;

  virtual void write(const LogEntry& entry) = 0;
};

}  // namespace quorvane
