#include "support/shared_track_key.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/fnv1a.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kSpotifyIdLength = 22;
constexpr std::size_t kHashDigits = 16;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// A UUID in lower case: 8-4-4-4-12 hexadecimal digits.
bool isLowerUuid(std::string_view text) {
  if (text.size() != kUuidLength) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) {
      return false;
    }
  }
  return true;
}

/// ASCII letters in lower case, white space trimmed and each run of it one space: tags that
/// differ only so name the same track.
std::string folded(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) < 0x20) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out.push_back(' ');
      space = false;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool allOf(std::string_view text, bool (*accepted)(char)) {
  return std::all_of(text.begin(), text.end(), accepted);
}

}  // namespace

std::optional<std::string> SharedTrackKey::ofMusicBrainzRecording(std::string_view recordingId) {
  std::string lower(recordingId);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (!isLowerUuid(lower)) {
    return std::nullopt;
  }
  return "mb-" + lower;
}

std::optional<std::string> SharedTrackKey::ofSpotifyTrackId(std::string_view trackId) {
  constexpr std::string_view kPrefix = "/com/spotify/track/";
  if (!trackId.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view id = trackId.substr(kPrefix.size());
  if (id.size() != kSpotifyIdLength || !allOf(id, isAlphanumeric)) {
    return std::nullopt;
  }
  return "sp-" + std::string(id);
}

std::optional<std::string> SharedTrackKey::ofTags(std::string_view artist, std::string_view album,
                                                  std::string_view title,
                                                  std::int64_t lengthSeconds) {
  const std::string foldedArtist = folded(artist);
  const std::string foldedTitle = folded(title);
  if (foldedArtist.empty() || foldedTitle.empty() || lengthSeconds < 1) {
    return std::nullopt;
  }
  // The unit separator cannot occur in a folded tag's text by accident.
  const std::string joined = foldedArtist + '\x1f' + folded(album) + '\x1f' + foldedTitle + '\x1f' +
                             std::to_string(lengthSeconds);
  char digits[kHashDigits + 1] = {};
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(fnv1a<std::uint64_t>(joined)));
  return "tg-" + std::string(digits);
}

bool SharedTrackKey::isSharedKey(std::string_view key) {
  const std::string_view rest = key.size() > 3 ? key.substr(3) : std::string_view();
  if (key.starts_with("mb-")) {
    return isLowerUuid(rest);
  }
  if (key.starts_with("sp-")) {
    return rest.size() == kSpotifyIdLength && allOf(rest, isAlphanumeric);
  }
  if (key.starts_with("tg-")) {
    return rest.size() == kHashDigits && allOf(rest, isHexDigit);
  }
  return false;
}

}  // namespace quorvane
