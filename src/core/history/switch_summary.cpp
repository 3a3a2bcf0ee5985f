/*
 * Reduces a switch history to counts and duration figures and words them as lines of text.
 * `SwitchSummary::of` goes through the records once and gathers the durations, which
 * `DurationFigures::of` then sorts for the median and the percentile. `lines` only formats the
 * result, and a figure without values gets words in place of numbers.
 */
#include "core/history/switch_summary.hpp"

#include <algorithm>
#include <cmath>

#include "support/milliseconds_text.hpp"

namespace quorvane {
namespace {

/// A share in per cent with one decimal where it has one: "50", "94.7".
std::string percent(double share) {
  // Rounded once, in whole tenths, so that a carry comes out right: 94.74 gives 947 and "94.7",
  // 99.96 gives 1000 and "100".
  const long long tenths = std::llround(share * 10);
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

std::string figuresLine(const std::string& name, const std::optional<DurationFigures>& figures,
                        const std::string& noneText) {
  if (!figures) {
    return name + ": " + noneText;
  }
  return name + ": median " + millisecondsText(figures->median) + ", 95th percentile " +
         millisecondsText(figures->percentile95) + " (over " + std::to_string(figures->count) + ")";
}

}  // namespace

std::optional<DurationFigures> DurationFigures::of(std::vector<double> values) {
  if (values.empty()) {
    return std::nullopt;
  }
  std::sort(values.begin(), values.end());
  const std::size_t count = values.size();
  const double median =
      count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
  // Nearest rank: the ceil(0.95 n)-th value, counted from 1; in integers, so that 20 values
  // give the 19th exactly.
  const std::size_t rank = (95 * count + 99) / 100;
  // The rank lies between 1 and `count`, so the index is in range: one value gives rank 1, and ten
  // give rank 10, the largest.
  return DurationFigures{count, median, values[rank - 1]};
}

SwitchSummary SwitchSummary::of(const std::vector<SwitchRecord>& records) {
  SwitchSummary summary;
  std::vector<double> silences;
  std::vector<double> confirmations;
  for (const auto& record : records) {
    // Counted before the `noSwitch` records are passed over, so the tracks with a verdict can
    // outnumber the switches.
    if (record.bitPerfect) {
      ++summary.verdictsKnown;
      summary.startedBitPerfect += *record.bitPerfect ? 1 : 0;
    }
    if (record.reason == SwitchReason::noSwitch) {
      continue;  // a track's start, weighed for its verdict alone
    }
    ++summary.switches;
    if (record.failure) {
      ++summary.failed;
    }
    // True only where the flag is known and false; a switch with no flag does not count as
    // stalled.
    if (record.playedAgain == false) {
      ++summary.stalled;
    }
    // Records without the figure are left out and not taken as 0, so the count shown with the
    // median can be lower than the number of switches.
    if (record.silenceMs) {
      silences.push_back(*record.silenceMs);
    }
    if (record.confirmationMs) {
      confirmations.push_back(*record.confirmationMs);
    }
  }
  summary.silence = DurationFigures::of(std::move(silences));
  summary.confirmation = DurationFigures::of(std::move(confirmations));
  return summary;
}

std::vector<std::string> SwitchSummary::lines() const {
  std::string switchesLine = "Switches: " + std::to_string(switches);
  std::vector<std::string> asides;
  if (failed > 0) {
    asides.push_back(std::to_string(failed) + " failed");
  }
  if (stalled > 0) {
    asides.push_back(std::to_string(stalled) + " left the player stalled");
  }
  for (std::size_t i = 0; i < asides.size(); ++i) {
    // The first aside opens the bracket and the last closes it, as in "Switches: 12 (1 failed, 2
    // left the player stalled)"; with none there is no bracket.
    switchesLine += (i == 0 ? " (" : ", ") + asides[i] + (i + 1 == asides.size() ? ")" : "");
  }
  std::string verdictLine = "Started bit-perfect: ";
  // Also keeps the share below from dividing by zero. 18 of 19 gives "94.7 %".
  if (verdictsKnown == 0) {
    verdictLine += "not known (no verdict on a followed player's track)";
  } else {
    const double share =
        100.0 * static_cast<double>(startedBitPerfect) / static_cast<double>(verdictsKnown);
    verdictLine += std::to_string(startedBitPerfect) + " of " + std::to_string(verdictsKnown) +
                   " tracks (" + percent(share) + " %)";
  }
  return {std::move(switchesLine),
          figuresLine("Silence per switch", silence, "none (no switch paused the music)"),
          figuresLine("Confirmation", confirmation, "none (no switch was confirmed)"),
          std::move(verdictLine)};
}

}  // namespace quorvane
