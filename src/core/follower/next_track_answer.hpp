#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// The answers of the next-track scripts (see MusicScripts), read. Each names the next track
/// by its persistent id in hexadecimal; what is read is the track key it will carry once it
/// plays (TrackKey::ofNextTrack), with the tags the answer gives beside it.
struct NextTrackAnswer {
  /// kNextTrackIdAndName's "hexId|name".
  struct IdAndName {
    std::string key;
    /// Everything after the id's bar, when not empty (a name may hold bars).
    std::optional<std::string> name;
    bool operator==(const IdAndName&) const = default;
  };
  /// kNextTrackIdAlbumAndArtist's "hexId|album|artist".
  struct IdAlbumAndArtist {
    std::string key;
    std::string album;
    std::string artist;
    bool operator==(const IdAlbumAndArtist&) const = default;
  };

  /// Leading bars are skipped; the text up to the next bar is the id. None when there is no
  /// id or it gives no key.
  static std::optional<IdAndName> readIdAndName(std::string_view text);
  /// The first three of the texts between bars; none with fewer, or when the first gives no
  /// key.
  static std::optional<IdAlbumAndArtist> readIdAlbumAndArtist(std::string_view text);
};

}  // namespace quorvane
