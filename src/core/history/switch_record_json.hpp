#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/switch_log.hpp"
#include "ports/switch_record.hpp"

namespace quorvane {

/// A switch record as one line of JSON, without the line's end:
/// {"at":1781575809123,"key":"…","title":"…","from":{"rate":44100,"bits":16},
///  "to":{"rate":96000,"bits":24},"reason":"cacheHit","confirmationMs":412.5,
///  "silenceMs":530.0,"bitPerfect":true}
/// "at" is in milliseconds since 1970 (UTC); absent figures are left out.
std::string switchRecordJson(const SwitchRecord& record);

/// The record on `line`; none for a line that holds none (damaged, cut short, of another
/// reason than this version knows).
std::optional<SwitchRecord> switchRecordFromJson(std::string_view line);

/// The records a switch log's reading holds.
struct SwitchLogRecords {
  std::vector<SwitchRecord> records;
  /// Lines that held no record (damaged, or written by a later version): skipped.
  std::size_t skippedLines = 0;
  /// Why the log could not be read at all, where it could not.
  std::optional<std::string> problem;
};

/// The records of `reading`, oldest first.
SwitchLogRecords switchRecordsOf(const SwitchLog::Reading& reading);

}  // namespace quorvane
