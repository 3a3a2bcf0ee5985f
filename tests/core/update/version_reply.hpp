#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::testing {

/// A complete reply of the update service, as JSON, for `version`.
inline nlohmann::json versionReplyJson(const std::string& version, bool forceUpdate = false) {
  return {
      {"version", version},
      {"build", 42},
      {"minimumOS", "Debian 12"},
      {"releaseDate", "2026-03-01"},
      {"downloadURL", "https://downloads.example.test/quorvane-" + version + ".tar.gz"},
      {"forceUpdate", forceUpdate},
  };
}

/// The same reply as text, the way the service sends it.
inline std::string versionReply(const std::string& version, bool forceUpdate = false) {
  return versionReplyJson(version, forceUpdate).dump();
}

}  // namespace quorvane::testing
