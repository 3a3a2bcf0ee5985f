#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// The keys that name a track alike for every listener, under which the shared database
/// keeps its formats. Local keys (a file's path, a player's own ids) name a track on one
/// machine only and are never sent. Each key is a prefix and a fixed shape, as the
/// database's rules require:
/// - "mb-" and the MusicBrainz recording id (a UUID, lower case), from the file's tags or
///   the player's metadata;
/// - "sp-" and a Spotify track id (22 letters and digits), from the player's track id;
/// - "tg-" and 16 hexadecimal digits: a hash of the artist, album, title and length (whole
///   seconds), each folded (ASCII case, spaces trimmed and collapsed).
struct SharedTrackKey {
  /// The longest key there is ("mb-" and a UUID).
  static constexpr std::size_t kLongest = 39;

  static std::optional<std::string> ofMusicBrainzRecording(std::string_view recordingId);
  /// From an MPRIS track id of Spotify ("/com/spotify/track/ID"); none for any other.
  static std::optional<std::string> ofSpotifyTrackId(std::string_view trackId);
  /// None without an artist, a title or a length of at least a second.
  static std::optional<std::string> ofTags(std::string_view artist, std::string_view album,
                                           std::string_view title, std::int64_t lengthSeconds);
  /// Whether `key` is one of these keys.
  static bool isSharedKey(std::string_view key);
};

}  // namespace quorvane
