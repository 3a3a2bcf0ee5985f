#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

/// Why the output device's format was switched.
enum class SwitchReason {
  /// The format learnt for the track.
  cacheHit,
  /// The track's own file header.
  fileHeader,
  /// The format of the album's track before it.
  albumInference,
  /// Prepared for the next track while the current one plays, without a pause.
  nextTrack,
  /// A rate or a depth picked in the menu.
  menuChoice,
  /// The in-app player's transition to a song.
  inAppPlayback,
  /// The format the followed player's stream took with a track nothing else knew.
  playerStream,
  /// No switch: a followed track that started with the device as it was (in its format
  /// already, or in none known), kept for its verdict.
  noSwitch,
  /// What the shared database said of a track nothing on this machine knew yet.
  sharedHint,
};

/// A reason's names: the one it is stored by ("cacheHit") and the one it is told by in
/// words ("cache hit").
struct SwitchReasonNames {
  SwitchReason reason;
  std::string_view stored;
  std::string_view words;
};

/// Every reason's names, in the order of the reasons.
inline constexpr std::array<SwitchReasonNames, 9> kSwitchReasonNames = {{
    {SwitchReason::cacheHit, "cacheHit", "cache hit"},
    {SwitchReason::fileHeader, "fileHeader", "file header"},
    {SwitchReason::albumInference, "albumInference", "album inference"},
    {SwitchReason::nextTrack, "nextTrack", "next-track preparation"},
    {SwitchReason::menuChoice, "menuChoice", "menu choice"},
    {SwitchReason::inAppPlayback, "inAppPlayback", "in-app playback"},
    {SwitchReason::playerStream, "playerStream", "player's stream"},
    {SwitchReason::noSwitch, "noSwitch", "no switch needed"},
    {SwitchReason::sharedHint, "sharedHint", "shared hint"},
}};

/// The name a reason is stored by ("cacheHit").
constexpr std::string_view storedName(SwitchReason reason) {
  return kSwitchReasonNames.at(static_cast<std::size_t>(reason)).stored;
}
/// The reason stored by `name`; none for a name no reason has.
constexpr std::optional<SwitchReason> switchReasonNamed(std::string_view name) {
  for (const auto& names : kSwitchReasonNames) {
    if (names.stored == name) {
      return names.reason;
    }
  }
  return std::nullopt;
}
/// The reason in words ("cache hit").
constexpr std::string_view reasonWords(SwitchReason reason) {
  return kSwitchReasonNames.at(static_cast<std::size_t>(reason)).words;
}

/// A format of the output device; 0 bits is a depth it did not tell.
struct DeviceFormat {
  double sampleRate = 0;
  std::uint32_t bitDepth = 0;

  bool operator==(const DeviceFormat&) const = default;
};

/// One switch of the output device's format, as it went.
struct SwitchRecord {
  /// When the switch was asked for.
  std::chrono::system_clock::time_point at;
  /// The track it was for ("title|artist|album") and its title; empty where none was (a
  /// choice in the menu).
  std::string trackKey;
  std::string title;
  DeviceFormat from;
  DeviceFormat to;
  SwitchReason reason = SwitchReason::cacheHit;
  /// From the request to the hardware's confirmation, in milliseconds; none where the device
  /// did not take the format.
  std::optional<double> confirmationMs;
  /// What the listener heard, in milliseconds: from the player's last sound before the switch
  /// to its first after it (else the pause to the resumption), or the in-app transition's
  /// gap; none where the music did not stop for it, or never played again.
  std::optional<double> silenceMs;
  /// False where the player never played again after the switch (it was nudged and still
  /// hung); none where it did, or it was not held for the switch.
  std::optional<bool> playedAgain;
  /// Why the device did not take the format, where it did not.
  std::optional<std::string> failure;
  /// Whether the track then reached the device bit-perfect, where that is known.
  std::optional<bool> bitPerfect;

  /// What names the track: its title, else its key; empty where it was for no track.
  [[nodiscard]] const std::string& trackName() const { return title.empty() ? trackKey : title; }

  /// A switch to `to` asked for at `at`, for `reason`: the rest is filled in as it goes.
  static SwitchRecord asked(std::chrono::system_clock::time_point at, SwitchReason reason,
                            DeviceFormat to, std::string trackKey = {}, std::string title = {}) {
    SwitchRecord record;
    record.at = at;
    record.reason = reason;
    record.to = to;
    record.trackKey = std::move(trackKey);
    record.title = std::move(title);
    return record;
  }

  bool operator==(const SwitchRecord&) const = default;
};

}  // namespace quorvane
