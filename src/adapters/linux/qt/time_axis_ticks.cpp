#include "adapters/linux/qt/time_axis_ticks.hpp"

#include <QDateTime>
#include <QLocale>
#include <array>

namespace quorvane {
namespace {

constexpr qint64 kMinuteMs = 60LL * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
/// A month's mean length, to count the ticks a step of months would make.
constexpr qint64 kMonthMs = kDayMs * 3044 / 100;

/// A round step: within a day it is a fixed length from midnight; in days it marks the
/// midnights whose day number it divides (7 gives the Mondays); in months it marks the
/// first days of the months it divides counted from January.
struct Step {
  enum class Unit { clock, days, months };
  Unit unit;
  qint64 count;

  [[nodiscard]] qint64 lengthMs() const {
    switch (unit) {
      case Unit::clock:
        return count;
      case Unit::days:
        return count * kDayMs;
      case Unit::months:
        return count * kMonthMs;
    }
    return count;
  }
};

using Unit = Step::Unit;
constexpr std::array<Step, 24> kSteps = {{
    {Unit::clock, kMinuteMs},
    {Unit::clock, 2 * kMinuteMs},
    {Unit::clock, 5 * kMinuteMs},
    {Unit::clock, 10 * kMinuteMs},
    {Unit::clock, 15 * kMinuteMs},
    {Unit::clock, 30 * kMinuteMs},
    {Unit::clock, kHourMs},
    {Unit::clock, 2 * kHourMs},
    {Unit::clock, 3 * kHourMs},
    {Unit::clock, 6 * kHourMs},
    {Unit::clock, 12 * kHourMs},
    {Unit::days, 1},
    {Unit::days, 2},
    {Unit::days, 7},
    {Unit::days, 14},
    {Unit::months, 1},
    {Unit::months, 2},
    {Unit::months, 3},
    {Unit::months, 6},
    {Unit::months, 12},
    {Unit::months, 24},
    {Unit::months, 60},
    {Unit::months, 120},
    {Unit::months, 600},
}};

qint64 midnightOf(const QDate& date) {
  return QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
}

QDate localDateOf(qint64 atMs) {
  return QDateTime::fromMSecsSinceEpoch(atMs).date();
}

/// Steps within a day, counted from the first day's midnight (on a day the clocks change,
/// the ticks after the change are an hour off the round time, and labelled as they fall).
std::vector<TimeAxisTicks::Tick> clockTicks(qint64 firstMs, qint64 lastMs, qint64 stepMs) {
  const QLocale locale;
  const bool oneDay = localDateOf(firstMs) == localDateOf(lastMs);
  std::vector<TimeAxisTicks::Tick> ticks;
  qint64 at = midnightOf(localDateOf(firstMs));
  at += (firstMs - at + stepMs - 1) / stepMs * stepMs;
  for (; at <= lastMs; at += stepMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(at);
    const bool midnight = local.time() == QTime(0, 0);
    ticks.push_back({at, !oneDay && midnight
                             ? locale.toString(local.date(), QStringLiteral("d MMM"))
                             : locale.toString(local.time(), QStringLiteral("HH:mm"))});
  }
  return ticks;
}

std::vector<TimeAxisTicks::Tick> dayTicks(qint64 firstMs, qint64 lastMs, qint64 days) {
  const QLocale locale;
  std::vector<TimeAxisTicks::Tick> ticks;
  for (QDate date = localDateOf(firstMs); date <= localDateOf(lastMs); date = date.addDays(1)) {
    const qint64 at = midnightOf(date);
    if (date.toJulianDay() % days == 0 && at >= firstMs && at <= lastMs) {
      ticks.push_back({at, locale.toString(date, QStringLiteral("d MMM"))});
    }
  }
  return ticks;
}

std::vector<TimeAxisTicks::Tick> monthTicks(qint64 firstMs, qint64 lastMs, qint64 months) {
  const QLocale locale;
  const QString format = months % 12 == 0 ? QStringLiteral("yyyy") : QStringLiteral("MMM yyyy");
  const QDate first = localDateOf(firstMs);
  // Counted from a year that a step of whole years divides: 2020, 2025, 2030 for five.
  const int yearsPerStep = months % 12 == 0 ? static_cast<int>(months / 12) : 1;
  const int startYear = first.year() - first.year() % yearsPerStep;
  std::vector<TimeAxisTicks::Tick> ticks;
  const QDate last = localDateOf(lastMs);
  for (QDate date(startYear, 1, 1); date <= last; date = date.addMonths(static_cast<int>(months))) {
    const qint64 at = midnightOf(date);
    if (at >= firstMs) {
      ticks.push_back({at, locale.toString(date, format)});
    }
  }
  return ticks;
}

std::vector<TimeAxisTicks::Tick> ticksOf(const Step& step, qint64 firstMs, qint64 lastMs) {
  switch (step.unit) {
    case Unit::clock:
      return clockTicks(firstMs, lastMs, step.count);
    case Unit::days:
      return dayTicks(firstMs, lastMs, step.count);
    case Unit::months:
      return monthTicks(firstMs, lastMs, step.count);
  }
  return {};
}

}  // namespace

std::vector<TimeAxisTicks::Tick> TimeAxisTicks::between(qint64 firstMs, qint64 lastMs, int most) {
  if (lastMs <= firstMs || most < 1) {
    return {};
  }
  const qint64 span = lastMs - firstMs;
  for (const Step& step : kSteps) {
    // The count is only estimated for months of uneven lengths: the ticks made decide.
    if (span / step.lengthMs() + 1 > 2 * static_cast<qint64>(most)) {
      continue;
    }
    auto ticks = ticksOf(step, firstMs, lastMs);
    if (ticks.size() <= static_cast<std::size_t>(most)) {
      return ticks;
    }
  }
  return {};
}

}  // namespace quorvane
