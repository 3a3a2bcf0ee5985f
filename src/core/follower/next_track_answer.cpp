/*
 * Cuts the bar-separated text of a next-track script into a track key and its tags. Both readers
 * build the key through TrackKey::ofNextTrack and give up when it yields none, so a result that
 * exists has a key.
 */
#include "core/follower/next_track_answer.hpp"

#include <vector>

#include "core/formats/track_key.hpp"

namespace quorvane {
namespace {

// Empty pieces are kept: "a||b" gives three and an empty text gives one. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> splitAtEveryBar(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto bar = text.find('|');
    pieces.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(bar + 1);
  }
}

}  // namespace

std::optional<NextTrackAnswer::IdAndName> NextTrackAnswer::readIdAndName(std::string_view text) {
  const auto start = text.find_first_not_of('|');
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(start);
  const auto bar = text.find('|');
  auto key = TrackKey::ofNextTrack(text.substr(0, bar));
  if (!key) {
    return std::nullopt;
  }
  // "1F|One|Two" gives the name "One|Two"; "1F|" and "1F" both give none.
  const std::string_view name =
      bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
  return IdAndName{*std::move(key), name.empty() ? std::nullopt : std::optional(std::string(name))};
}

std::optional<NextTrackAnswer::IdAlbumAndArtist> NextTrackAnswer::readIdAlbumAndArtist(
    std::string_view text) {
  const auto pieces = splitAtEveryBar(text);
  if (pieces.size() < 3) {
    return std::nullopt;
  }
  auto key = TrackKey::ofNextTrack(pieces[0]);
  if (!key) {
    return std::nullopt;
  }
  return IdAlbumAndArtist{*std::move(key), std::string(pieces[1]), std::string(pieces[2])};
}

}  // namespace quorvane
