#include "adapters/linux/mpris/mpris_track.hpp"

#include <cstdio>

#include "support/file_url.hpp"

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
  return {name, dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot)};
}

}  // namespace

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

bool MprisTrack::namesATrack() const {
  return isPresent(url) || isPresent(title) || isPresent(album) || !artists.empty();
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
  for (const std::string_view path : {std::string_view(decoded), std::string_view(*url)}) {
    const auto [name, stem] = fileNames(path);
    if (*title == name || *title == stem) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> MprisTrack::localPath() const {
  return url ? localPathOfUrl(*url) : std::nullopt;
}

UserInfo MprisTrack::userInfo(MprisPlaybackStatus status) const {
  UserInfo info{{"Player State", std::string(playerStateText(status))}};
  if (const auto id = identity()) {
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
  if (lengthMicroseconds && *lengthMicroseconds >= 0) {
    info.emplace("Total Time", *lengthMicroseconds / 1000);
  }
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
  return "Stopped";
}

std::string identityHex(std::uint64_t identity) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(identity));
  return text;
}

}  // namespace quorvane
