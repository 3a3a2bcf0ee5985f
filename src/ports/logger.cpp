/*
 * Stamps each message with the logger's category and the application's subsystem, then hands it to
 * the shared log.
 */
#include "ports/logger.hpp"

#include <utility>

namespace quorvane {

Logger::Logger(std::shared_ptr<SystemLog> log, std::string category)
    : log_(std::move(log)), category_(std::move(category)) {}

void Logger::info(std::string_view message) const {
  write(LogLevel::info, message);
}

void Logger::error(std::string_view message) const {
  write(LogLevel::error, message);
}

void Logger::write(LogLevel level, std::string_view message) const {
  // A logger built with a null log drops its messages.
  if (log_) {
    log_->write(LogEntry{std::string(kAppLogSubsystem), category_, level, std::string(message)});
  }
}

}  // namespace quorvane
