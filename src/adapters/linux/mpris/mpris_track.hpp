#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/music_app.hpp"
#include "support/track_identity.hpp"

namespace quorvane {

/// What an MPRIS player says of its playback.
enum class MprisPlaybackStatus { playing, paused, stopped };

/// The parts of an MPRIS player's `Metadata` this program reads, as the player sent them
/// (each absent when missing or of another type).
struct MprisTrack {
  /// `mpris:trackid`: often a playlist position ("/0"), not an identity.
  std::optional<std::string> trackId;
  /// `xesam:url`.
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> album;
  /// `xesam:artist`, a list.
  std::vector<std::string> artists;
  /// `mpris:length`, in microseconds.
  std::optional<std::int64_t> lengthMicroseconds;
  /// `xesam:musicBrainzTrackID` (the first of the list): the MusicBrainz recording.
  std::optional<std::string> musicBrainzTrackId = std::nullopt;
  /// Whether a text (or the list of artists) was longer than the intake keeps, and cut.
  bool cutAtIntake = false;

  bool operator==(const MprisTrack&) const = default;

  /// A stable 64-bit identity, the same on every run and machine: of the local file where
  /// the url names one (see `fileIdentity`); else of the url with the title (a service's
  /// track, or a station's song); else of the title, artist, album and length (in whole
  /// seconds) together; none without a title. Never of the track id: players give a
  /// playlist position (mpv) or one id per tab (browsers).
  [[nodiscard]] std::optional<std::uint64_t> identity() const;
  /// Whether it names a track at all: players at the end of their playlist send only a
  /// track id that stands for none ("/noplaylist", ".../TrackList/NoTrack").
  [[nodiscard]] bool namesATrack() const;
  /// Whether its tags are all there: a title, an album and an artist. Browsers send them in
  /// pieces.
  [[nodiscard]] bool isComplete() const;
  /// Whether it is the same track as `other`, its tags aside: the same identity, or (without
  /// a file) the same url and tags with a length that came or went.
  [[nodiscard]] bool isSameTrack(const MprisTrack& other) const;
  /// Whether this is a first, partial update: no album or artist, and a title that is
  /// missing, only the file's name, or its whole path or url (players send the tags a moment
  /// later).
  [[nodiscard]] bool isPlaceholder() const;
  /// The key it is shared under with other listeners (see SharedTrackKey): its MusicBrainz
  /// recording, else its Spotify track, else its artists, album, title and length; none
  /// where it has neither (it is known on this machine only). A local file's own tags name
  /// it before this (`AudioFileInfo::sharedKey`), alike whichever player plays it.
  [[nodiscard]] std::optional<std::string> sharedKey() const;
  /// The path of a local file (`file://` url), decoded; none for anything else.
  [[nodiscard]] std::optional<std::string> localPath() const;
  /// The "playerInfo" user info: "PersistentID", "Name", "Album", "Artist", "Total Time",
  /// "Player State", the local file's path as "Location" and the shared key as "Shared ID"
  /// (empty where there is none); empty texts count as missing.
  [[nodiscard]] UserInfo userInfo(MprisPlaybackStatus status) const;
};

/// The "Player State" text of a status: "Playing", "Paused", "Stopped".
std::string_view playerStateText(MprisPlaybackStatus status);

/// An identity as the next-track scripts give it: 16 upper-case hexadecimal digits.
std::string identityHex(std::uint64_t identity);

}  // namespace quorvane
