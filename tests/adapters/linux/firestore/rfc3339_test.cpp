/*
 * Checks rfc3339::format and rfc3339::parse against fixed instants and against each other.
 * Formatting is tested over the whole range of DocumentTimestamp, down to its first and last
 * nanosecond. Parsing is tested with equivalent spellings of one instant, with text it must
 * refuse, and at the edges of the range it accepts, which is slightly narrower than what format
 * can write. The last test feeds format's output to parse and expects the same instant.
 */
#include "adapters/linux/firestore/rfc3339.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Nanoseconds are added with their sign, so at(0, -1) is the last nanosecond of 1969. Seconds must
// stay within about 9.2 billion either way, or the conversion to a nanosecond count overflows.
DocumentTimestamp at(std::int64_t secondsSinceEpoch, std::int64_t nanos = 0) {
  return DocumentTimestamp(
      std::chrono::duration_cast<DocumentTimestamp::duration>(seconds(secondsSinceEpoch)) +
      std::chrono::duration_cast<DocumentTimestamp::duration>(nanoseconds(nanos)));
}

// 2026-03-01T12:30:05Z
constexpr std::int64_t kMarchFirst = 1772368205;
// 2262-04-11T23:47:15Z, the last whole second whose every fraction fits a nanosecond count.
constexpr std::int64_t kLastSecond = 9'223'372'035;

TEST(Rfc3339Test, FormatsInUtcWithNineFractionDigits) {
  // Instants before 1970 must round down to the second, not towards zero: -1 ns is second -1 plus
  // 999999999 ns. In the same way min(), about -9223372036.855 s, is second -9223372037 plus
  // 145224192 ns.
  const std::pair<DocumentTimestamp, std::string_view> cases[] = {
      {at(0), "1970-01-01T00:00:00.000000000Z"},
      {at(kMarchFirst, 250'000'000), "2026-03-01T12:30:05.250000000Z"},
      {at(kMarchFirst, 123'456'789), "2026-03-01T12:30:05.123456789Z"},
      {at(951782400), "2000-02-29T00:00:00.000000000Z"},
      {at(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {at(-1'000'000'000, 500), "1938-04-24T22:13:20.000000500Z"},
      // The first and the last instants a timestamp holds: the first day's midnight it does not.
      {at(-kLastSecond), "1677-09-21T00:12:45.000000000Z"},
      {DocumentTimestamp::min(), "1677-09-21T00:12:43.145224192Z"},
      {DocumentTimestamp::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& [timestamp, text] : cases) {
    EXPECT_EQ(rfc3339::format(timestamp), text);
  }
}

TEST(Rfc3339Test, ParsesEveryFormOfTheSameInstant) {
  // UTC is the local time minus the offset: 07:00:05.5 at -05:30 is 12:30:05.5, and 00:00:05 on 2
  // March at +11:30 falls back to 12:30:05 on 1 March. Short fractions are padded on the right, so
  // .2 is 200000000 ns.
  const std::pair<std::string_view, DocumentTimestamp> cases[] = {
      {"2026-03-01T12:30:05Z", at(kMarchFirst)},
      {"2026-03-01t12:30:05z", at(kMarchFirst)},
      {"2026-03-01T12:30:05.2Z", at(kMarchFirst, 200'000'000)},
      {"2026-03-01T12:30:05.250Z", at(kMarchFirst, 250'000'000)},
      {"2026-03-01T12:30:05.123456Z", at(kMarchFirst, 123'456'000)},
      {"2026-03-01T12:30:05.123456789Z", at(kMarchFirst, 123'456'789)},
      {"2026-03-01T14:30:05+02:00", at(kMarchFirst)},
      {"2026-03-01T07:00:05.5-05:30", at(kMarchFirst, 500'000'000)},
      {"2026-03-02T00:00:05+11:30", at(kMarchFirst)},
      {"2026-03-01T12:30:05+00:00", at(kMarchFirst)},
      {"2000-02-29T00:00:00Z", at(951782400)},
      {"1969-12-31T23:59:59.999999999Z", at(0, -1)},
      {"2026-03-01T12:30:05-00:00", at(kMarchFirst)},
      {"2262-04-11T23:47:15.999999999Z", at(kLastSecond, 999'999'999)},
      {"2262-04-12T00:47:15+01:00", at(kLastSecond)},
      {"1677-09-21T00:12:45Z", at(-kLastSecond)},
  };
  for (const auto& [text, timestamp] : cases) {
    EXPECT_EQ(rfc3339::parse(text), timestamp) << text;
  }
}

TEST(Rfc3339Test, RefusesMalformedTextAndInstantsTheClockCannotHold) {
  // The last rows probe the range. Second 23:47:16 is refused although max() lies within it,
  // because not each of its fractions would fit. An offset does not help: 22:47:16-01:00 is that
  // same second.
  for (std::string_view text : {
           "",
           "2026-03-01",
           "2026-03-01T12:30:05",              // no zone
           "2026-03-01T12:30:05.5",            // fraction, no zone
           "2026-03-01 12:30:05Z",             // space for 'T'
           "2026-03-01T12:30:05.Z",            // '.' without digits
           "2026-03-01T12:30:05.1234567890Z",  // ten fraction digits
           "2026-13-01T12:30:05Z",
           "2026-02-29T12:30:05Z",  // not a leap year
           "2026-03-01T24:00:00Z",
           "2026-03-01T12:60:05Z",
           "2026-12-31T23:59:60Z",  // leap second
           "2026-04-31T12:30:05Z",
           "2026-00-01T12:30:05Z",
           "2026-3-01T12:30:05Z",
           "2026-03-1T12:30:05Z",
           "2026-03-01T2:30:05Z",
           "2026-03-01T12:30:5Z",
           "2026-03-01T12:30:05+2:00",
           "2026-03-01T12:30:05+02",
           "2026-03-01T12:30:05+0200",
           "2026-03-01T12:30:05+24:00",
           "2026-03-01T12:30:05+02:60",
           "2026-03-01T12:30:05Zjunk",
           "2026-03-01T12:30:05Z ",
           " 2026-03-01T12:30:05Z",
           "+2026-03-01T12:30:05Z",
           "0001-01-01T00:00:00Z",
           "9999-12-31T23:59:59.999999999Z",
           "2262-04-11T23:47:16Z",
           "2262-04-11T22:47:16-01:00",
           "1677-09-21T00:12:44Z",
       }) {
    EXPECT_FALSE(rfc3339::parse(text)) << text;
  }
}

TEST(Rfc3339Test, WhatItWritesReadsBackExactly) {
  // The samples stay within kLastSecond of the epoch on both sides, the range parse accepts, and
  // include single nanoseconds that a coarser clock or a double would lose.
  for (const auto timestamp : {at(0), at(kMarchFirst, 1), at(kMarchFirst, 999'999'999),
                               at(-3'000'000'000, 42), at(7'000'000'000, 7), at(-kLastSecond),
                               at(-kLastSecond, 1), at(kLastSecond, 999'999'999)}) {
    EXPECT_EQ(rfc3339::parse(rfc3339::format(timestamp)), timestamp) << rfc3339::format(timestamp);
  }
}

}  // namespace
}  // namespace quorvane
