#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ports/switch_record.hpp"

namespace quorvane {

/// The middle and the tail of a set of durations, in milliseconds.
struct DurationFigures {
  std::size_t count = 0;
  /// The middle value (the mean of the two middle ones for an even count).
  double median = 0;
  /// The nearest-rank 95th percentile: the smallest value that 95 % of them do not exceed.
  double percentile95 = 0;

  /// None for no values.
  static std::optional<DurationFigures> of(std::vector<double> values);
};

/// The figures over a switch history: how long the music was silent per switch, how long
/// the hardware took to confirm, and how many tracks started bit-perfect.
struct SwitchSummary {
  std::size_t switches = 0;
  std::size_t failed = 0;
  /// Switches after which the player never played again.
  std::size_t stalled = 0;
  std::optional<DurationFigures> silence;
  std::optional<DurationFigures> confirmation;
  /// Of the followed tracks whose verdict is known (switched for or not), those that started
  /// bit-perfect.
  std::size_t verdictsKnown = 0;
  std::size_t startedBitPerfect = 0;

  static SwitchSummary of(const std::vector<SwitchRecord>& records);

  /// A line a figure: "Switches: 12 (1 failed)", "Silence per switch: median 530 ms, 95th
  /// percentile 1210 ms (over 10)", "Confirmation: …", "Started bit-perfect: 9 of 10 tracks
  /// (90 %)"; a figure nothing tells says so.
  [[nodiscard]] std::vector<std::string> lines() const;
};

}  // namespace quorvane
