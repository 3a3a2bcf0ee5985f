#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ports/system_log.hpp"

namespace quorvane {

/// One component's category of the application's log channel.
class Logger {
 public:
  Logger(std::shared_ptr<SystemLog> log, std::string category);

  void info(std::string_view message) const;
  void error(std::string_view message) const;

 private:
  void write(LogLevel level, std::string_view message) const;

  std::shared_ptr<SystemLog> log_;
  std::string category_;
};

}  // namespace quorvane
