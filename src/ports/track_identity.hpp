#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

/// FNV-1a over `text`: a fixed 64-bit hash, the same on every run and machine.
constexpr std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
  }
  return hash;
}

/// The identity of a local file, by its absolute path: the same whichever player or
/// in-app queue plays it, so that what is learnt of it in one serves the other.
inline std::uint64_t fileIdentity(const std::string& path) {
  return stableHash("file://" + path);
}

/// The identity as the track key it is cached under (the signed decimal of its bits).
inline std::string fileTrackKey(const std::string& path) {
  return std::to_string(static_cast<std::int64_t>(fileIdentity(path)));
}

}  // namespace quorvane
