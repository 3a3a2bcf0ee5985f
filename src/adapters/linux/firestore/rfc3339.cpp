#include "adapters/linux/firestore/rfc3339.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

#include <date/date.h>

namespace quorvane::rfc3339 {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

/// RFC 3339's date-time with at most nine fraction digits. date's parser would also take
/// fields with fewer digits, signed years, offsets without minutes and offset hours or minutes
/// out of range, so the shape is checked before it reads the fields.
bool hasDateTimeShape(std::string_view text) {
  static const std::regex shape(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt][0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,9})?"
      "([Zz]|[+-]([01][0-9]|2[0-3]):[0-5][0-9])",
      std::regex::optimize);
  return std::regex_match(text.begin(), text.end(), shape);
}

}  // namespace

std::string format(DocumentTimestamp timestamp) {
  // The calendar from whole seconds and the fraction apart: date's %T of a nanosecond time
  // point counts from the day's midnight in nanoseconds, and the midnight of the earliest
  // day a DocumentTimestamp reaches (1677-09-21) lies beyond that count.
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  const std::int64_t count =
      std::chrono::time_point_cast<nanoseconds>(timestamp).time_since_epoch().count();
  std::int64_t wholeSeconds = count / kNanosecondsPerSecond;
  std::int64_t fraction = count % kNanosecondsPerSecond;
  if (fraction < 0) {
    fraction += kNanosecondsPerSecond;
    --wholeSeconds;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
  return date::format("%FT%T", date::sys_seconds(seconds(wholeSeconds))) + digits + "Z";
}

std::optional<DocumentTimestamp> parse(std::string_view text) {
  if (!hasDateTimeShape(text)) {
    return std::nullopt;
  }
  // date matches the 'T' exactly, and its %Ez reads only numeric offsets.
  std::string normalized(text);
  normalized[10] = 'T';
  if (normalized.back() == 'Z' || normalized.back() == 'z') {
    normalized.replace(normalized.size() - 1, 1, "+00:00");
  }
  std::istringstream stream(normalized);
  date::fields<nanoseconds> fields;
  std::chrono::minutes offset{};
  date::from_stream(stream, "%Y-%m-%dT%H:%M:%S%Ez", fields, static_cast<std::string*>(nullptr),
                    &offset);
  // Leap seconds (":60") fall outside the conventional range and do not occur in stored
  // timestamps.
  if (stream.fail() || stream.peek() != std::istringstream::traits_type::eof() ||
      !fields.ymd.ok() || !fields.tod.in_conventional_range()) {
    return std::nullopt;
  }
  // Whole seconds first: years up to 9999 overflow a count of nanoseconds.
  const seconds wholeSeconds = date::sys_days(fields.ymd).time_since_epoch() + fields.tod.hours() +
                               fields.tod.minutes() + fields.tod.seconds() - offset;
  // Whole seconds that still fit a nanosecond count, leaving room for the fraction.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (wholeSeconds.count() > kLimit || wholeSeconds.count() < -kLimit) {
    return std::nullopt;
  }
  return DocumentTimestamp(std::chrono::duration_cast<DocumentTimestamp::duration>(
      nanoseconds(wholeSeconds) + fields.tod.subseconds()));
}

}  // namespace quorvane::rfc3339
