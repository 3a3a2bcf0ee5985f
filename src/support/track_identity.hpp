#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/fnv1a.hpp"

namespace quorvane {

/// FNV-1a over `text`: a fixed 64-bit hash, the same on every run and machine.
constexpr std::uint64_t stableHash(std::string_view text) {
  return fnv1a<std::uint64_t>(text);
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
