#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// What the update service says about the latest release.
struct VersionInfo {
  std::string version;
  std::int64_t build = 0;
  std::string minimumOS;
  std::string releaseDate;
  std::string downloadURL;
  bool forceUpdate = false;

  bool operator==(const VersionInfo&) const = default;
};

/// A decoded reply, or why the reply could not be decoded.
struct VersionInfoParse {
  std::optional<VersionInfo> info;
  /// Empty when `info` is set; else a description naming what is wrong.
  std::string error;
};

/// Decodes the service's reply: a JSON object with the members "version", "minimumOS",
/// "releaseDate" and "downloadURL" (strings), "build" (an integer that fits 64 bits) and
/// "forceUpdate" (a boolean), matched by exact name; other members are ignored. A missing
/// member, a member of another type, text that is not JSON or JSON that is not an object is
/// an error.
VersionInfoParse parseVersionInfo(std::string_view body);

}  // namespace quorvane
