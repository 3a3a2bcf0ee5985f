/*
 * Derives a text key for a track from the identifiers or tags it carries, and recognises such keys
 * by their form. The identifier routes check and normalise what they are given and put a prefix
 * before it. The tag route folds artists, album and title to a common spelling, joins them with
 * the length in seconds and hashes the result. Any route that cannot use its input returns
 * nothing, which lets the next one try.
 */
#include "support/shared_track_key.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "support/fnv1a.hpp"

namespace quorvane {
namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kSpotifyIdLength = 22;
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kPrefixLength = 3;
// Between the hashed fields, and between the artists: neither survives folding.
constexpr char kFieldSeparator = '\x1f';
constexpr char kArtistSeparator = '\x1e';
// Where players join a file's several artists into one text.
constexpr char kJoinedArtists = ';';

// Lower case only: uuidKey lowers its input first, and the tag hash is printed in lower case.
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool allOf(std::string_view text, bool (*accepted)(char)) {
  return std::all_of(text.begin(), text.end(), accepted);
}

/// A UUID in lower case: 8-4-4-4-12 hexadecimal digits.
bool isLowerUuid(std::string_view text) {
  if (text.size() != kUuidLength) {
    return false;
  }
  // The four dash positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) {
      return false;
    }
  }
  return true;
}

// Lowering first gives a UUID one key whatever its case. Other spellings, such as one in braces or
// without dashes, give none.
std::optional<std::string> uuidKey(std::string_view prefix, std::string_view uuid) {
  std::string lower(uuid);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (!isLowerUuid(lower)) {
    return std::nullopt;
  }
  return std::string(prefix) + lower;
}

bool isSpace(utf8proc_int32_t codePoint) {
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
      return true;
    default:
      return false;
  }
}

/// NFC with case folded, white space (and control characters) trimmed and each run of it
/// one space; none for text that is not UTF-8.
std::optional<std::string> folded(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  // Takes over the buffer utf8proc_map allocated before the error check, so every return frees it;
  // on an error the pointer is null, which free accepts.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (length < 0) {
    return std::nullopt;
  }
  std::string out;
  bool space = false;
  utf8proc_ssize_t position = 0;
  while (position < length) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t size =
        utf8proc_iterate(mapped + position, length - position, &codePoint);
    if (isSpace(codePoint)) {
      // A space is only noted here and written before the next visible character. Leading white
      // space finds out empty and trailing white space finds no successor, so "  A \t B " becomes
      // "a b".
      space = !out.empty();
    } else {
      if (space) {
        out.push_back(' ');
        space = false;
      }
      out.append(reinterpret_cast<const char*>(mapped + position), static_cast<std::size_t>(size));
    }
    position += size;
  }
  return out;
}

/// Every artist folded, in order, each joined text taken apart; none when one is no UTF-8.
std::optional<std::string> foldedArtists(const std::vector<std::string>& artists) {
  std::string joined;
  for (const std::string& artist : artists) {
    std::string_view rest = artist;
    // Runs at least once per artist, and once more after each separator. Blank pieces are dropped,
    // so the one text "A; B;" gives the same result as the two artists "A" and "B".
    while (true) {
      const auto end = rest.find(kJoinedArtists);
      const auto one = folded(rest.substr(0, end));
      if (!one) {
        return std::nullopt;
      }
      if (!one->empty()) {
        if (!joined.empty()) {
          joined.push_back(kArtistSeparator);
        }
        joined += *one;
      }
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
  }
  return joined;
}

}  // namespace

// The order of the attempts is part of the key: a track carrying several identifiers is named by
// the first valid one, and a malformed one falls through to the next. Changing the order would
// give such tracks different keys.
std::optional<std::string> SharedTrackKey::of(const TrackNaming& naming) {
  if (auto key = ofMusicBrainzReleaseTrack(naming.musicBrainzReleaseTrackId)) {
    return key;
  }
  if (auto key = ofMusicBrainzRecording(naming.musicBrainzRecordingId)) {
    return key;
  }
  if (auto key = ofSpotifyTrackId(naming.playerTrackId)) {
    return key;
  }
  return ofTags(naming.artists, naming.album, naming.title, naming.length);
}

std::optional<std::string> SharedTrackKey::ofMusicBrainzReleaseTrack(
    std::string_view releaseTrackId) {
  return uuidKey("mt-", releaseTrackId);
}

std::optional<std::string> SharedTrackKey::ofMusicBrainzRecording(std::string_view recordingId) {
  return uuidKey("mb-", recordingId);
}

std::optional<std::string> SharedTrackKey::ofSpotifyTrackId(std::string_view trackId) {
  constexpr std::string_view kPrefix = "/com/spotify/track/";
  if (!trackId.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view id = trackId.substr(kPrefix.size());
  // The id keeps its case, unlike a UUID, because Spotify ids that differ only in case are
  // different ids.
  if (id.size() != kSpotifyIdLength || !allOf(id, isAlphanumeric)) {
    return std::nullopt;
  }
  return "sp-" + std::string(id);
}

std::optional<std::string> SharedTrackKey::ofTags(const std::vector<std::string>& artists,
                                                  std::string_view album, std::string_view title,
                                                  std::chrono::milliseconds length) {
  // Rounds to the nearest second: 215499 ms gives 215 and 215500 ms gives 216. Below 500 ms the
  // result is 0, which is refused below.
  const auto seconds = (length.count() + 500) / 1000;
  const auto foldedArtist = foldedArtists(artists);
  const auto foldedAlbum = folded(album);
  const auto foldedTitle = folded(title);
  // The album may be empty but still has to be valid UTF-8; artist and title must have text left
  // after folding.
  if (!foldedArtist || !foldedAlbum || !foldedTitle || foldedArtist->empty() ||
      foldedTitle->empty() || seconds < 1) {
    return std::nullopt;
  }
  // The separators keep the field borders in the hash, so artist "ab" with album "c" differs from
  // "a" with "bc". Any change to the folding, the field order or the rounding changes the keys.
  const std::string joined = *foldedArtist + kFieldSeparator + *foldedAlbum + kFieldSeparator +
                             *foldedTitle + kFieldSeparator + std::to_string(seconds);
  // Sixteen digits and the closing NUL. The zero padding keeps the length fixed, as isSharedKey
  // expects: a hash of 0xab prints as fourteen zeros and "ab".
  char digits[kHashDigits + 1] = {};
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(fnv1a<std::uint64_t>(joined)));
  return "tg-" + std::string(digits);
}

// Judges the form alone and accepts what the functions above produce, so a UUID key with
// upper-case digits is refused.
bool SharedTrackKey::isSharedKey(std::string_view key) {
  // A key of three characters or fewer leaves rest empty, which fails each of the fixed length
  // checks below.
  const std::string_view rest =
      key.size() > kPrefixLength ? key.substr(kPrefixLength) : std::string_view();
  if (key.starts_with("mt-") || key.starts_with("mb-")) {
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
