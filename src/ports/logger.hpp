#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ports/system_log.hpp"

namespace quorvane {

/// One component's category of the application's log channel: the channel's own vocabulary
/// (its subsystem and a category), so that every side of it files its lines alike.
class Logger {
 public:
  Logger(std::shared_ptr<SystemLog> log, std::string category)
      : log_(std::move(log)), category_(std::move(category)) {}

  void info(std::string_view message) const { write(LogLevel::info, message); }
  void error(std::string_view message) const { write(LogLevel::error, message); }

 private:
  void write(LogLevel level, std::string_view message) const {
    if (log_) {
      log_->write(LogEntry{std::string(kAppLogSubsystem), category_, level, std::string(message)});
    }
  }

  std::shared_ptr<SystemLog> log_;
  std::string category_;
};

}  // namespace quorvane
