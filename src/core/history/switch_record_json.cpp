/*
 * Turns a switch record into one line of JSON and back. Reading is strict: a required member that
 * is missing or of the wrong type refuses the line, and so does an optional one that is there but
 * malformed. The small readers accept a null pointer for an absent member, so
 * `switchRecordFromJson` can fetch the required members first and test them together.
 * `switchRecordsOf` counts refused lines and goes on.
 */
#include "core/history/switch_record_json.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

using Json = nlohmann::json;
using Milliseconds = std::chrono::milliseconds;

/// The latest instant the system clock holds, in milliseconds: a later one is no record.
constexpr std::int64_t kLatestMilliseconds =
    std::chrono::duration_cast<Milliseconds>(std::chrono::system_clock::duration::max()).count();

Json formatJson(const DeviceFormat& format) {
  return Json{{"rate", format.sampleRate}, {"bits", format.bitDepth}};
}

// The pointer leads into `object` and holds only while that lives unchanged; null means the member
// is absent.
const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() ? &*found : nullptr;
}

std::optional<double> finiteNumber(const Json* value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  const auto number = value->get<double>();
  // Zero passes, since a device that tells no rate is recorded with 0.
  return std::isfinite(number) && number >= 0 ? std::optional(number) : std::nullopt;
}

std::optional<DeviceFormat> formatOf(const Json* value) {
  if (value == nullptr || !value->is_object()) {
    return std::nullopt;
  }
  const auto rate = finiteNumber(member(*value, "rate"));
  const Json* bits = member(*value, "bits");
  // The parser stores integers without a minus sign as unsigned, so -16 and 16.0 are both refused.
  // The bound is tested before narrowing, or 4294967312 would turn into 16.
  if (!rate || bits == nullptr || !bits->is_number_unsigned() ||
      bits->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return DeviceFormat{*rate, bits->get<std::uint32_t>()};
}

std::optional<std::string> textOf(const Json* value) {
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>())
                                                : std::nullopt;
}

/// A figure that may be absent; false when it is there and no figure.
bool readFigure(const Json& object, const char* name, std::optional<double>& figure) {
  const Json* value = member(object, name);
  if (value == nullptr) {
    return true;
  }
  // A JSON null counts as there, so it refuses the line where an absent member would not.
  figure = finiteNumber(value);
  return figure.has_value();
}

/// Reads the flag `name` into `flag` where the line has it; false where it is not a boolean.
bool readFlag(const Json& json, const char* name, std::optional<bool>& flag) {
  const Json* value = member(json, name);
  if (value == nullptr) {
    return true;
  }
  if (!value->is_boolean()) {
    return false;
  }
  flag = value->get<bool>();
  return true;
}

}  // namespace

std::string switchRecordJson(const SwitchRecord& record) {
  // Members are read back by name, so a name changed here must change in `switchRecordFromJson`
  // and `formatOf` too. Anything finer than a millisecond in `at` is cut off. The library sorts
  // members by name, so the line does not follow this order.
  Json json{
      {"at", std::chrono::duration_cast<Milliseconds>(record.at.time_since_epoch()).count()},
      {"key", record.trackKey},
      {"title", record.title},
      {"from", formatJson(record.from)},
      {"to", formatJson(record.to)},
      {"reason", storedName(record.reason)},
  };
  if (record.confirmationMs) {
    json["confirmationMs"] = *record.confirmationMs;
  }
  if (record.silenceMs) {
    json["silenceMs"] = *record.silenceMs;
  }
  if (record.failure) {
    json["failure"] = *record.failure;
  }
  if (record.bitPerfect) {
    json["bitPerfect"] = *record.bitPerfect;
  }
  if (record.playedAgain) {
    json["playedAgain"] = *record.playedAgain;
  }
  // A title is the player's: replaced rather than refused where it is not UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SwitchRecord> switchRecordFromJson(std::string_view line) {
  // Parsed from iterators: a NUL in the line is a character, not its end.
  const Json json = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  // A line that fails to parse gives a discarded value, which is no object either, so this covers
  // damaged text as well as valid JSON such as 42.
  if (!json.is_object()) {
    return std::nullopt;
  }
  SwitchRecord record;
  const Json* at = member(json, "at");
  const auto key = textOf(member(json, "key"));
  const auto title = textOf(member(json, "title"));
  const auto from = formatOf(member(json, "from"));
  const auto to = formatOf(member(json, "to"));
  const auto reasonName = textOf(member(json, "reason"));
  // A reason whose name is not known gives none, which refuses the line below.
  const auto reason = reasonName ? switchReasonNamed(*reasonName) : std::nullopt;
  if (at == nullptr || !at->is_number_integer() || !key || !title || !from || !to || !reason) {
    return std::nullopt;
  }
  const auto milliseconds = at->get<std::int64_t>();
  // Tested before the conversion, which could overflow where the system clock counts in a finer
  // unit.
  if (milliseconds < -kLatestMilliseconds || milliseconds > kLatestMilliseconds) {
    return std::nullopt;
  }
  record.at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Milliseconds(milliseconds)));
  record.trackKey = *key;
  record.title = *title;
  record.from = *from;
  record.to = *to;
  record.reason = *reason;
  if (!readFigure(json, "confirmationMs", record.confirmationMs) ||
      !readFigure(json, "silenceMs", record.silenceMs)) {
    return std::nullopt;
  }
  if (const Json* failure = member(json, "failure")) {
    record.failure = textOf(failure);
    // `textOf` gives none for a failure that is not text; keeping that would make a failed switch
    // look like one that succeeded.
    if (!record.failure) {
      return std::nullopt;
    }
  }
  if (!readFlag(json, "bitPerfect", record.bitPerfect) ||
      !readFlag(json, "playedAgain", record.playedAgain)) {
    return std::nullopt;
  }
  return record;
}

SwitchLogRecords switchRecordsOf(const SwitchLog::Reading& reading) {
  // The log's own problem is passed on beside the records. Five lines with one cut short give four
  // records and one skipped line.
  SwitchLogRecords found{{}, 0, reading.problem};
  found.records.reserve(reading.lines.size());
  for (const auto& line : reading.lines) {
    if (auto record = switchRecordFromJson(line)) {
      found.records.push_back(std::move(*record));
    } else {
      ++found.skippedLines;
    }
  }
  return found;
}

}  // namespace quorvane
