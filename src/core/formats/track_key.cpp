/*
 * Builds a track's text key, from its id or its names, or from a hexadecimal id rewritten as
 * signed decimal.
 */
#include "core/formats/track_key.hpp"

#include <charconv>
#include <cstdint>

namespace quorvane {

std::optional<std::string> TrackKey::ofMusicTrack(const std::optional<std::string>& id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& artist,
                                                  const std::optional<std::string>& album) {
  if (id && !id->empty()) {
    return *id;
  }
  if (title && !title->empty()) {
    // Both separators stay when a part is missing: title "A" with album "B" alone gives "A||B".
    return *title + "|" + artist.value_or("") + "|" + album.value_or("");
  }
  return std::nullopt;
}

std::optional<std::string> TrackKey::ofNextTrack(std::string_view persistentIdHex) {
  if (persistentIdHex.starts_with('+')) {
    persistentIdHex.remove_prefix(1);
  }
  if (persistentIdHex.empty() || persistentIdHex.starts_with('-')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = persistentIdHex.data() + persistentIdHex.size();
  const auto [rest, error] = std::from_chars(persistentIdHex.data(), end, value, 16);
  // Refuses more than 64 bits, and text not read to its end, such as "1G".
  if (error != std::errc() || rest != end) {
    return std::nullopt;
  }
  // The same 64 bits read as signed: "FFFFFFFFFFFFFFFF" becomes "-1", and "1F" becomes "31".
  return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace quorvane
