/*
 * Names switch reasons through one table, which serves the stored name, the words and the way back
 * from a stored name. It also starts a record from what is known at the request and writes
 * durations as text.
 */
#include "ports/switch_record.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace quorvane {
namespace {

struct ReasonNames {
  SwitchReason reason;
  std::string_view stored;
  std::string_view words;
};

// Kept in the enum's order, because `namesOf` uses the enumerator's value as the index. Changing a
// stored name makes records written under the old one unreadable.
constexpr std::array<ReasonNames, 8> kReasons = {{
    {SwitchReason::cacheHit, "cacheHit", "cache hit"},
    {SwitchReason::fileHeader, "fileHeader", "file header"},
    {SwitchReason::albumInference, "albumInference", "album inference"},
    {SwitchReason::nextTrack, "nextTrack", "next-track preparation"},
    {SwitchReason::menuChoice, "menuChoice", "menu choice"},
    {SwitchReason::inAppPlayback, "inAppPlayback", "in-app playback"},
    {SwitchReason::playerStream, "playerStream", "player's stream"},
    {SwitchReason::noSwitch, "noSwitch", "no switch needed"},
}};

const ReasonNames& namesOf(SwitchReason reason) {
  // `at` throws for a value beyond the table.
  return kReasons.at(static_cast<std::size_t>(reason));
}

}  // namespace

std::string_view storedName(SwitchReason reason) {
  return namesOf(reason).stored;
}

std::optional<SwitchReason> switchReasonNamed(std::string_view name) {
  for (const auto& names : kReasons) {
    if (names.stored == name) {
      return names.reason;
    }
  }
  return std::nullopt;
}

SwitchRecord SwitchRecord::asked(std::chrono::system_clock::time_point at, SwitchReason reason,
                                 DeviceFormat to, std::string trackKey, std::string title) {
  // `from` stays zero and the outcome fields stay empty until the caller fills them.
  SwitchRecord record;
  record.at = at;
  record.reason = reason;
  record.to = to;
  record.trackKey = std::move(trackKey);
  record.title = std::move(title);
  return record;
}

std::string_view reasonWords(SwitchReason reason) {
  return namesOf(reason).words;
}

std::string millisecondsText(double milliseconds) {
  if (!std::isfinite(milliseconds)) {
    return "\u2014";
  }
  // Halves round away from zero: 411.5 gives "412 ms".
  return std::to_string(std::llround(milliseconds)) + " ms";
}

}  // namespace quorvane
