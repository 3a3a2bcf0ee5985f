/*
 * Derives what the program needs from the metadata of an MPRIS track: a stable identity, a local
 * path, a judgement whether the metadata is real, and a dictionary for listeners. The identity
 * prefers the decoded local path, so different spellings of one file url agree, and falls back to
 * hashes of other fields. userInfo builds on both and leaves out entries that have no usable
 * value.
 */
#include "platform/linux/mpris/mpris_track.hpp"

#include <cstdio>

namespace quorvane {
namespace {

bool isPresent(const std::optional<std::string>& text) {
  return text && !text->empty();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

/// `text` with its %XX escapes decoded; none when one is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both hex digits must exist: in "a%4" the escape starts at 1, and 1 + 2 reaches the size of
    // 3.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

/// The last part of a path, and the same without its extension.
std::pair<std::string_view, std::string_view> fileNames(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot is no extension, so ".hidden" stays whole, while "01.Song.flac" gives the stem
  // "01.Song".
  return {name, dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot)};
}

}  // namespace

// Depends on nothing but the bytes, and the unsigned product wraps at 64 bits, so a text hashes
// the same in every run. Changing either constant changes every identity.
std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
  }
  return hash;
}

std::optional<std::uint64_t> MprisTrack::identity() const {
  if (const auto path = localPath()) {
    return fileIdentity(*path);  // however the player spells the url
  }
  for (const auto* source : {&url, &trackId, &title}) {
    if (isPresent(*source)) {
      return stableHash(**source);
    }
  }
  return std::nullopt;
}

// A track id alone does not count, though identity() accepts one.
bool MprisTrack::namesATrack() const {
  return isPresent(url) || isPresent(title) || isPresent(album) || !artists.empty();
}

// True when the metadata says no more than the url does: no album, no artist, and a title that is
// missing or just the file's name, with or without its extension.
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
  for (const std::string_view path : {std::string_view(decoded), std::string_view(*url)}) {
    const auto [name, stem] = fileNames(path);
    if (*title == name || *title == stem) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> MprisTrack::localPath() const {
  constexpr std::string_view kScheme = "file://";
  if (!url || !std::string_view(*url).starts_with(kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(*url).substr(kScheme.size());
  // Matched with its slash so that a longer host name does not pass, but only the name is removed;
  // the path keeps its leading '/'.
  if (rest.starts_with("localhost/")) {
    rest.remove_prefix(std::string_view("localhost").size());
  }
  if (!rest.starts_with('/')) {
    return std::nullopt;  // another host's file
  }
  auto path = percentDecoded(rest);
  // An escape of %00 decodes to a NUL, which would cut the path short in C calls.
  if (!path || path->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return path;
}

UserInfo MprisTrack::userInfo(MprisPlaybackStatus status) const {
  UserInfo info{{"Player State", std::string(playerStateText(status))}};
  if (const auto id = identity()) {
    // The same 64 bits as a signed number, so identities from 2^63 upwards appear negative here;
    // identityHex prints them unsigned.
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
  // Microseconds become whole milliseconds: 215000999 gives 215000. A negative length is left out.
  if (lengthMicroseconds && *lengthMicroseconds >= 0) {
    info.emplace("Total Time", *lengthMicroseconds / 1000);
  }
  return info;
}

// Hashes the plain path, not a percent-encoded one; identity() relies on this to give a file the
// same value.
std::uint64_t fileIdentity(const std::string& path) {
  return stableHash("file://" + path);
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
  // Reached only by a value outside the enumerators.
  return "Stopped";
}

std::string identityHex(std::uint64_t identity) {
  // Sixteen digits, padded with zeros, and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(identity));
  return text;
}

}  // namespace quorvane
