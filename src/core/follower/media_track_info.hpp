#pragma once

#include <optional>
#include <string>

#include "ports/music_app.hpp"

namespace quorvane {

/// A track of the music application as its notification describes it.
struct MediaTrackInfo {
  /// The persistent id as signed decimal text.
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> artist;
  /// The local file the player plays, where it names one ("Location").
  std::optional<std::string> location;
  /// The key the shared database knows the track by, where the player gives one ("Shared
  /// ID"): empty for a track known on this machine only, which is never shared.
  std::optional<std::string> sharedId = std::nullopt;

  bool operator==(const MediaTrackInfo&) const = default;

  /// The track key: the id when not empty, else "title|artist|album", else none.
  [[nodiscard]] std::optional<std::string> cacheKey() const;
  /// The key its format is shared under: the "Shared ID" where the player gives one (none
  /// where it gives it empty), else the track key (a music application whose ids are the
  /// same for everyone).
  [[nodiscard]] std::optional<std::string> sharedKey() const;

  /// The track a notification's user info describes: the "Store Persistent ID" when it is
  /// an integer, else the "PersistentID"; "Name", "Album", "Artist", "Location" and "Shared
  /// ID" when they are text.
  static MediaTrackInfo parseTrackInfo(const UserInfo& userInfo);
};

}  // namespace quorvane
