/*
 * Checks how a time span is divided into labelled axis ticks, given the largest number of ticks
 * that fit. The helpers build span ends from local calendar times and reduce the returned ticks to
 * labels or dates, so the tests compare plain lists. Worked spans pin down the step chosen from
 * minutes up to years, and a sweep over many spans checks only the general promises: some ticks,
 * not too many, inside the span and in rising order.
 */
#include "adapters/linux/qt/time_axis_ticks.hpp"

#include <QDateTime>
#include <QLocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Read in the machine's own time zone, so expected labels such as 20:40 can be written as local
// times.
qint64 localMs(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

std::vector<std::string> labelsOf(const std::vector<TimeAxisTicks::Tick>& ticks) {
  std::vector<std::string> labels;
  for (const auto& tick : ticks) {
    labels.push_back(tick.label.toStdString());
  }
  return labels;
}

std::vector<QDate> datesOf(const std::vector<TimeAxisTicks::Tick>& ticks) {
  std::vector<QDate> dates;
  for (const auto& tick : ticks) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick.atMs);
    // EXPECT rather than ASSERT, because ASSERT can only leave a function that returns void.
    EXPECT_EQ(local.time(), QTime(0, 0)) << "a tick of days or months falls on midnight";
    dates.push_back(local.date());
  }
  return dates;
}

TEST(TimeAxisTicksTest, WithinADayTheClockIsMarkedAtRoundTimes) {
  // Five-minute steps would give twelve ticks here, more than the seven allowed; ten-minute steps
  // give six.
  EXPECT_EQ(
      labelsOf(TimeAxisTicks::between(localMs(2024, 5, 1, 20, 34), localMs(2024, 5, 1, 21, 34), 7)),
      (std::vector<std::string>{"20:40", "20:50", "21:00", "21:10", "21:20", "21:30"}));
  // Seven ticks fit an hour apart: the bounds count when they are round.
  const std::string newDay =
      QLocale().toString(QDate(2024, 5, 1), QStringLiteral("d MMM")).toStdString();
  EXPECT_EQ(
      labelsOf(TimeAxisTicks::between(localMs(2024, 4, 30, 22), localMs(2024, 5, 1, 4), 7)),
      (std::vector<std::string>{"22:00", "23:00", newDay, "01:00", "02:00", "03:00", "04:00"}))
      << "midnight is named by its day";
  // Hourly marks would need seven places, so with six the step grows to two hours.
  EXPECT_EQ(labelsOf(TimeAxisTicks::between(localMs(2024, 4, 30, 22), localMs(2024, 5, 1, 4), 6)),
            (std::vector<std::string>{"22:00", newDay, "02:00", "04:00"}));
}

TEST(TimeAxisTicksTest, LongerSpansAreMarkedByMondaysMonthsAndYears) {
  // The span holds nine Mondays, 6 May to 1 July, too many for seven ticks. Every second one
  // leaves four or five, depending on which Monday comes first.
  const auto fortnights =
      datesOf(TimeAxisTicks::between(localMs(2024, 5, 1, 8), localMs(2024, 7, 2, 8), 7));
  // Stops here when ticks are missing, as front() below needs at least one.
  ASSERT_GE(fortnights.size(), 4u);
  EXPECT_LE(fortnights.size(), 7u);
  for (std::size_t i = 0; i < fortnights.size(); ++i) {
    EXPECT_EQ(fortnights[i].dayOfWeek(), Qt::Monday) << fortnights[i].toString().toStdString();
    if (i > 0) {
      EXPECT_EQ(fortnights[i - 1].daysTo(fortnights[i]), 14);
    }
  }
  EXPECT_LE(QDate(2024, 5, 1).daysTo(fortnights.front()), 14);

  // Ten month starts lie in the span, so every second one is marked, counting from January; 1
  // January itself is before the start.
  EXPECT_EQ(datesOf(TimeAxisTicks::between(localMs(2024, 1, 15), localMs(2024, 11, 20), 6)),
            (std::vector<QDate>{QDate(2024, 3, 1), QDate(2024, 5, 1), QDate(2024, 7, 1),
                                QDate(2024, 9, 1), QDate(2024, 11, 1)}));
  EXPECT_EQ(labelsOf(TimeAxisTicks::between(localMs(2020, 3, 10), localMs(2024, 6, 1), 6)),
            (std::vector<std::string>{"2021", "2022", "2023", "2024"}));
}

TEST(TimeAxisTicksTest, KeepsToTheRoomGivenOverEverySpan) {
  const qint64 start = localMs(2024, 5, 1, 21, 7);
  // From two minutes to about 38 years. In the shortest, 21:07 to 21:09 holds three whole minutes,
  // already one too many when two ticks are allowed.
  for (const qint64 minutes :
       {2LL, 7LL, 45LL, 200LL, 1500LL, 9000LL, 60000LL, 400000LL, 2000000LL, 20000000LL}) {
    for (int most = 2; most <= 10; ++most) {
      const qint64 end = start + minutes * 60 * 1000;
      const auto ticks = TimeAxisTicks::between(start, end, most);
      ASSERT_FALSE(ticks.empty()) << minutes << " minutes, " << most;
      EXPECT_LE(ticks.size(), static_cast<std::size_t>(most)) << minutes << " minutes";
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i].atMs, start);
        EXPECT_LE(ticks[i].atMs, end);
        EXPECT_TRUE(i == 0 || ticks[i - 1].atMs < ticks[i].atMs);
      }
    }
  }
  // A span without length, or one that ends before it starts, has no ticks.
  EXPECT_TRUE(TimeAxisTicks::between(start, start, 5).empty());
  EXPECT_TRUE(TimeAxisTicks::between(start + 1, start, 5).empty());
}

}  // namespace
}  // namespace quorvane
