#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// The text that names a track in the local format cache and in the shared database.
/// Keys compare exactly: case and spacing count, nothing is trimmed or normalised.
struct TrackKey {
  /// A track of the music application: its id when not empty, else
  /// "title|artist|album" (a missing artist or album counts as empty) when the title is not
  /// empty, else no key.
  static std::optional<std::string> ofMusicTrack(const std::optional<std::string>& id,
                                                 const std::optional<std::string>& title,
                                                 const std::optional<std::string>& artist,
                                                 const std::optional<std::string>& album);

  /// The player's next track, given its persistent id as hexadecimal text: the 64-bit
  /// value taken as signed and written in decimal, the same text the track's id holds once
  /// it plays. The text is an optional "+" and hexadecimal digits up to 2^64 - 1; anything
  /// else gives no key.
  static std::optional<std::string> ofNextTrack(std::string_view persistentIdHex);

  /// A song played in-app: its identifier as it is.
  static std::string ofSong(std::string_view songId) { return std::string(songId); }
};

}  // namespace quorvane
