#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace quorvane {

/// The moments a time axis marks: round local times (every 10 minutes, every 2 hours,
/// every other Monday, every quarter), the step the shortest round one that keeps to the
/// room there is, so that labels read as the clock and the calendar do.
class TimeAxisTicks {
 public:
  struct Tick {
    /// Milliseconds since the epoch.
    qint64 atMs = 0;
    /// "21:30", a date ("1 May") where a tick of the hour falls on midnight, "Jun 2024",
    /// "2024", in the user's locale.
    QString label;

    bool operator==(const Tick&) const = default;
  };

  /// The ticks within [firstMs, lastMs], at most `most` of them, earliest first; none for
  /// an empty span.
  static std::vector<Tick> between(qint64 firstMs, qint64 lastMs, int most);
};

}  // namespace quorvane
