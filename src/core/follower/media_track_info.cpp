/*
 * Turns the loosely typed user info of a player notification into optional fields, and derives
 * from them the keys a track is cached and shared under. A missing entry and one of an unexpected
 * type both read as absent, so an odd notification gives a track with fewer fields rather than an
 * error.
 */
#include "core/follower/media_track_info.hpp"

#include <cstdint>

#include "core/formats/track_key.hpp"

namespace quorvane {
namespace {

std::optional<std::string> integerText(const UserInfo& userInfo, const char* key) {
  auto found = userInfo.find(key);
  if (found == userInfo.end()) {
    return std::nullopt;
  }
  const auto* value = std::get_if<std::int64_t>(&found->second);
  return value ? std::optional(std::to_string(*value)) : std::nullopt;
}

std::optional<std::string> text(const UserInfo& userInfo, const char* key) {
  auto found = userInfo.find(key);
  if (found == userInfo.end()) {
    return std::nullopt;
  }
  const auto* value = std::get_if<std::string>(&found->second);
  return value ? std::optional(*value) : std::nullopt;
}

}  // namespace

std::optional<std::string> MediaTrackInfo::cacheKey() const {
  return TrackKey::ofMusicTrack(id, title, artist, album);
}

std::optional<std::string> MediaTrackInfo::sharedKey() const {
  // An empty shared id must end here with none: going on to cacheKey() would share a track known
  // on this machine only.
  if (sharedId) {
    return sharedId->empty() ? std::nullopt : sharedId;
  }
  return cacheKey();
}

MediaTrackInfo MediaTrackInfo::parseTrackInfo(const UserInfo& userInfo) {
  auto id = integerText(userInfo, "Store Persistent ID");
  // An id of another type counts as missing too, so the second key is also tried then.
  if (!id) {
    id = integerText(userInfo, "PersistentID");
  }
  return MediaTrackInfo{std::move(id),
                        text(userInfo, "Name"),
                        text(userInfo, "Album"),
                        text(userInfo, "Artist"),
                        text(userInfo, "Location"),
                        text(userInfo, MusicApp::kSharedIdKey)};
}

}  // namespace quorvane
