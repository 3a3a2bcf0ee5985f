/*
 * Converts document timestamps to RFC 3339 text and back. Writing gives UTC with nine fraction
 * digits; reading takes zero to nine digits and an offset of up to 23:59 either way. parse passes
 * one position through small readers that check the bounds and step over what they recognise, so
 * the fields must be read in the order they stand in the text. Malformed text, impossible dates
 * and times outside the nanosecond range give no timestamp.
 */
#include "platform/linux/firestore/rfc3339.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace quorvane::rfc3339 {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kMaximumFractionDigits = 9;

/// Reads a fixed number of decimal digits at `position`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count) {
  if (position + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  // Moves only once the whole run has been read, so a failed read leaves the position where it
  // was.
  position += count;
  return value;
}

// Steps over one character if it is among `choices`; otherwise, and at the end of the text, the
// position stays put.
bool expect(std::string_view text, std::size_t& position, std::string_view choices) {
  if (position < text.size() && choices.find(text[position]) != std::string_view::npos) {
    ++position;
    return true;
  }
  return false;
}

/// The fraction after a '.', in nanoseconds; zero when there is none.
std::optional<std::int64_t> fraction(std::string_view text, std::size_t& position) {
  if (!expect(text, position, ".")) {
    return 0;
  }
  std::int64_t nanos = 0;
  int count = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    // A tenth digit is refused rather than rounded away, since it could not be kept.
    if (++count > kMaximumFractionDigits) {
      return std::nullopt;
    }
    nanos = nanos * 10 + (text[position++] - '0');
  }
  if (count == 0) {
    return std::nullopt;
  }
  // Scales by the missing digits: ".25" reads as 25 with a count of 2, and seven more factors of
  // ten make 250000000.
  for (int i = count; i < kMaximumFractionDigits; ++i) {
    nanos *= 10;
  }
  return nanos;
}

/// The offset east of UTC in minutes.
std::optional<int> offsetMinutes(std::string_view text, std::size_t& position) {
  if (expect(text, position, "Zz")) {
    return 0;
  }
  if (position >= text.size() || (text[position] != '+' && text[position] != '-')) {
    return std::nullopt;
  }
  const int sign = text[position++] == '-' ? -1 : 1;
  const auto hours = digits(text, position, 2);
  if (!hours || !expect(text, position, ":")) {
    return std::nullopt;
  }
  const auto minutes = digits(text, position, 2);
  if (!minutes || *hours > 23 || *minutes > 59) {
    return std::nullopt;
  }
  // The sign covers hours and minutes alike: "-05:30" gives -330.
  return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::string format(DocumentTimestamp timestamp) {
  const auto sinceEpoch = std::chrono::duration_cast<nanoseconds>(timestamp.time_since_epoch());
  // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
  // the epoch falls on day -1 and prints as 1969-12-31T23:59:59.999999999Z.
  const auto day = std::chrono::floor<days>(sinceEpoch);
  const std::chrono::year_month_day date{std::chrono::sys_days(day)};
  const std::chrono::hh_mm_ss time(sinceEpoch - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

std::optional<DocumentTimestamp> parse(std::string_view text) {
  std::size_t position = 0;
  const auto year = digits(text, position, 4);
  const bool dateSeparators = expect(text, position, "-");
  const auto month = digits(text, position, 2);
  const bool daySeparator = expect(text, position, "-");
  const auto day = digits(text, position, 2);
  const bool timeSeparator = expect(text, position, "Tt");
  const auto hour = digits(text, position, 2);
  const bool minuteSeparator = expect(text, position, ":");
  const auto minute = digits(text, position, 2);
  const bool secondSeparator = expect(text, position, ":");
  const auto second = digits(text, position, 2);
  // The reads above run on after a failure, which is harmless because each checks its own bounds;
  // the results are judged together here.
  if (!year || !month || !day || !hour || !minute || !second || !dateSeparators || !daySeparator ||
      !timeSeparator || !minuteSeparator || !secondSeparator) {
    return std::nullopt;
  }
  const auto nanos = fraction(text, position);
  const auto offset = offsetMinutes(text, position);
  // Anything left after the offset makes the text invalid.
  if (!nanos || !offset || position != text.size()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Leap seconds (":60") cannot be represented and do not occur in stored timestamps.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 12:00+02:00 becomes 12 hours and 0 - 120 minutes, which is
  // 10:00.
  const seconds wholeSeconds = std::chrono::sys_days(date).time_since_epoch() +
                               std::chrono::hours(*hour) + std::chrono::minutes(*minute - *offset) +
                               seconds(*second);
  // Whole seconds that still fit a nanosecond count, leaving room for the fraction.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The limit is 9223372035 seconds either way, one below the largest whole count, so the
  // multiplication and the added fraction below cannot overflow.
  if (wholeSeconds.count() > kLimit || wholeSeconds.count() < -kLimit) {
    return std::nullopt;
  }
  return DocumentTimestamp(std::chrono::duration_cast<DocumentTimestamp::duration>(
      nanoseconds(wholeSeconds) + nanoseconds(*nanos)));
}

}  // namespace quorvane::rfc3339
