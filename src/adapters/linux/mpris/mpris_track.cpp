/*
 * Decides from a player's tags which track is meant, whether two updates mean the same one, how
 * complete the tags are, and what is published of them. Identity comes from the local file first,
 * then the url with the title, then the hashed tags; the comparison of updates and the published
 * user info both build on it. Nothing is cached: results are computed afresh from the struct's
 * fields, so they follow a changed tag at once.
 */
#include "adapters/linux/mpris/mpris_track.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/file_url.hpp"
#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

bool isPresent(const std::optional<std::string>& text) {
  return text && !text->empty();
}

/// The last part of a path, and the same without its extension.
std::pair<std::string_view, std::string_view> fileNames(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // Both views point into `path`, so its text must outlive them. "/m/01.Intro.flac" gives
  // "01.Intro.flac" and "01.Intro"; a name whose only dot comes first, like ".flac", is kept
  // whole.
  return {name, dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot)};
}

}  // namespace

std::optional<std::uint64_t> MprisTrack::identity() const {
  if (const auto path = localPath()) {
    return fileIdentity(*path);  // however the player spells the url
  }
  if (!isPresent(title)) {
    return std::nullopt;  // a track id alone is a position or a tab, not a track
  }
  // A url names a stream or a service's track; with the title, a station's songs differ.
  if (isPresent(url)) {
    return stableHash(*url + '\n' + *title);
  }
  const std::string artist = artists.empty() ? std::string() : artists.front();
  // Whole seconds, so 215300000 and 215900000 both give "215" and hash alike. A missing length
  // gives an empty text, so one that comes later changes the identity.
  const std::string length =
      lengthMicroseconds ? std::to_string(*lengthMicroseconds / 1'000'000) : std::string();
  return stableHash(*title + '\n' + artist + '\n' + album.value_or("") + '\n' + length);
}

bool MprisTrack::namesATrack() const {
  if (trackId && trackId->ends_with("/NoTrack")) {
    return false;  // the interface's own word for none
  }
  const bool anArtist = std::any_of(artists.begin(), artists.end(),
                                    [](const std::string& artist) { return !artist.empty(); });
  return isPresent(url) || isPresent(title) || isPresent(album) || anArtist;
}

bool MprisTrack::isComplete() const {
  // Only the first artist counts, as it is the one `userInfo` sends.
  return isPresent(title) && isPresent(album) && !artists.empty() && !artists.front().empty();
}

bool MprisTrack::isSameTrack(const MprisTrack& other) const {
  // Without the test of `mine`, two tracks that have no identity would compare equal, none to
  // none.
  if (const auto mine = identity(); mine && mine == other.identity()) {
    return true;
  }
  // Without a file, a length that came later (or went) leaves the track as it was.
  return !localPath() && !other.localPath() && url == other.url && title == other.title &&
         album == other.album && artists == other.artists;
}

bool MprisTrack::isPlaceholder() const {
  if (isPresent(album) || !artists.empty()) {
    return false;
  }
  if (!isPresent(title)) {
    return true;
  }
  if (!isPresent(url)) {
    return false;
  }
  const std::string decoded = percentDecoded(*url).value_or(*url);
  const auto path = localPath();
  for (const std::string_view named : {std::string_view(decoded), std::string_view(*url)}) {
    const auto [name, stem] = fileNames(named);
    // The file's name, or its whole path or url (VLC's first word on a track).
    if (*title == name || *title == stem || *title == named || (path && *title == *path)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> MprisTrack::localPath() const {
  return url ? localPathOfUrl(*url) : std::nullopt;
}

std::optional<std::string> MprisTrack::sharedKey() const {
  return SharedTrackKey::of({.musicBrainzRecordingId = musicBrainzTrackId.value_or(""),
                             .playerTrackId = trackId.value_or(""),
                             .artists = artists,
                             .album = album.value_or(""),
                             .title = title.value_or(""),
                             .length = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::microseconds(lengthMicroseconds.value_or(0)))});
}

UserInfo MprisTrack::userInfo(MprisPlaybackStatus status) const {
  UserInfo info{{"Player State", std::string(playerStateText(status))}};
  if (const auto id = identity()) {
    // The same 64 bits as a signed number: identities from 2^63 up come out negative.
    info.emplace("PersistentID", static_cast<std::int64_t>(*id));
  }
  const auto put = [&info](const char* key, const std::optional<std::string>& text) {
    if (isPresent(text)) {
      info.emplace(key, *text);
    }
  };
  put("Name", title);
  put("Album", album);
  if (!artists.empty() && !artists.front().empty()) {
    info.emplace("Artist", artists.front());
  }
  if (const auto path = localPath()) {
    info.emplace("Location", *path);
  }
  // Microseconds to milliseconds: 215300000 becomes 215300. A negative length is left out.
  if (lengthMicroseconds && *lengthMicroseconds >= 0) {
    info.emplace("Total Time", *lengthMicroseconds / 1000);
  }
  info.emplace(MusicApp::kSharedIdKey, sharedKey().value_or(""));
  return info;
}

std::string_view playerStateText(MprisPlaybackStatus status) {
  switch (status) {
    case MprisPlaybackStatus::playing:
      return "Playing";
    case MprisPlaybackStatus::paused:
      return "Paused";
    case MprisPlaybackStatus::stopped:
      return "Stopped";
  }
  // Reached only by a value outside the enum; the switch covers the named ones.
  return "Stopped";
}

std::string identityHex(std::uint64_t identity) {
  // Sixteen digits and the closing null; 255 gives "00000000000000FF".
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(identity));
  return text;
}

}  // namespace quorvane
