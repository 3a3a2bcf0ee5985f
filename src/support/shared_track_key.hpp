#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// What a player or a file's tags say of a track, as far as naming it for every listener
/// goes. Empty texts are absent.
struct TrackNaming {
  /// The MusicBrainz track of a release: one edition's track (a CD's and a hi-res
  /// edition's differ), as the MUSICBRAINZ_RELEASETRACKID tag names it.
  std::string musicBrainzReleaseTrackId{};
  /// The MusicBrainz recording, which every edition of a track shares (the
  /// MUSICBRAINZ_TRACKID tag, MPRIS's xesam:musicBrainzTrackID).
  std::string musicBrainzRecordingId{};
  /// An MPRIS track id ("/com/spotify/track/ID" names a Spotify track).
  std::string playerTrackId{};
  /// Every artist, as the tags or the player list them.
  std::vector<std::string> artists{};
  std::string album{};
  std::string title{};
  std::chrono::milliseconds length{0};
};

/// The keys that name a track alike for every listener, under which the shared database
/// keeps its formats. Local keys (a file's path, a player's own ids) name a track on one
/// machine only and are never sent. Each key is a prefix and a fixed shape, as the
/// database's rules require:
/// - "mt-" and a MusicBrainz release track id (a UUID, lower case): one edition's track;
/// - "mb-" and a MusicBrainz recording id, where no release track is named;
/// - "sp-" and a Spotify track id (22 letters and digits), from the player's track id;
/// - "tg-" and 16 hexadecimal digits: a hash of the artists, album, title and length.
///
/// Tags are compared as a person reads them: Unicode NFC with case folded (É and é, a
/// composed and a decomposed é are one), white space trimmed and collapsed; the artists
/// split where players join them (";", which ffmpeg and so mpv put between a file's
/// artists) and listed in their order, so a file's list of artists and a player's joined
/// artist give one key. The length is rounded to the nearest second: two measurements of a
/// file a few milliseconds apart (215.99 and 216.01 s) agree unless the length lies within
/// those milliseconds of a half second.
struct SharedTrackKey {
  /// The longest key there is (a prefix and a UUID).
  static constexpr std::size_t kLongest = 39;

  /// The first key the naming gives, in the order above; none when it names no track alike
  /// for everyone.
  static std::optional<std::string> of(const TrackNaming& naming);

  static std::optional<std::string> ofMusicBrainzReleaseTrack(std::string_view releaseTrackId);
  static std::optional<std::string> ofMusicBrainzRecording(std::string_view recordingId);
  /// From an MPRIS track id of Spotify ("/com/spotify/track/ID"); none for any other.
  static std::optional<std::string> ofSpotifyTrackId(std::string_view trackId);
  /// None without an artist, a title or a length of at least half a second, or for text
  /// that is not UTF-8.
  static std::optional<std::string> ofTags(const std::vector<std::string>& artists,
                                           std::string_view album, std::string_view title,
                                           std::chrono::milliseconds length);
  /// Whether `key` is one of these keys.
  static bool isSharedKey(std::string_view key);
};

}  // namespace quorvane
