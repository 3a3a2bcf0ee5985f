/*
 * Turns each log entry into one structured journal record and hands the same entry to a second log
 * when the send reports an error.
 */
#include "adapters/linux/journald/journald_system_log.hpp"

#include <utility>

#include <systemd/sd-journal.h>
#include <unistd.h>

namespace quorvane {
namespace {
// Syslog severities, where a lower number is more urgent.
constexpr int kPriorityInfo = 6;
constexpr int kPriorityError = 3;
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
}  // namespace

JournaldSystemLog::JournaldSystemLog(std::shared_ptr<SystemLog> fallback)
    : fallback_(std::move(fallback)) {}

bool JournaldSystemLog::isAvailable() {
  // False both when the socket is missing and when this process may not write to it; no entry is
  // sent to find out.
  return ::access(kJournalSocket, W_OK) == 0;
}

void JournaldSystemLog::write(const LogEntry& entry) {
  // Any level other than error is sent as info.
  const int priority = entry.level == LogLevel::error ? kPriorityError : kPriorityInfo;
  // Every text goes through "%s": a message can never act as a format.
  const int result = sd_journal_send("MESSAGE=%s", entry.message.c_str(),      //
                                     "PRIORITY=%d", priority,                  //
                                     "SYSLOG_IDENTIFIER=%s", "quorvane",       //
                                     "SUBSYSTEM=%s", entry.subsystem.c_str(),  //
                                     "CATEGORY=%s", entry.category.c_str(), nullptr);
  // A failed send gives a negative errno value; with a null fallback the entry is then dropped
  // silently.
  if (result < 0 && fallback_) {
    fallback_->write(entry);
  }
}

}  // namespace quorvane
