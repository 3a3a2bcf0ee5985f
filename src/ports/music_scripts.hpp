#pragma once

#include <string_view>

namespace quorvane {

/// The scripts the follower and the status item send to the music application. A MusicApp
/// adapter answers them, and knows them by these very texts.
struct MusicScripts {
  /// Answers the current track's name; fails with -1743 when control is not allowed.
  static constexpr std::string_view kPermissionProbe =
      "    tell application \"Music\"\n        return name of current track\n    end tell";
  static constexpr std::string_view kPreviousTrack = "tell application \"Music\" to previous track";
  static constexpr std::string_view kPlayPause = "tell application \"Music\" to playpause";
  static constexpr std::string_view kNextTrack = "tell application \"Music\" to next track";
  /// On return the player is paused at the start of the track.
  static constexpr std::string_view kPauseAndRewind =
      "tell application \"Music\"\n    pause\n    set player position to 0\nend tell";
  static constexpr std::string_view kResume = "tell application \"Music\" to play";
  /// "hexId|name", or empty text on any failure.
  static constexpr std::string_view kNextTrackIdAndName =
      "tell application \"Music\"\n"
      "    try\n"
      "        set nextTrackIndex to index of current track + 1\n"
      "        set nextTrack to track nextTrackIndex of current playlist\n"
      "        set trackId to persistent ID of nextTrack\n"
      "        set trackName to name of nextTrack\n"
      "        return trackId & \"|\" & trackName\n"
      "    on error\n"
      "        return \"\"\n"
      "    end try\n"
      "end tell";
  /// "hexId|album|artist"; fails when there is no next track.
  static constexpr std::string_view kNextTrackIdAlbumAndArtist =
      "tell application \"Music\"\n"
      "    set nextIndex to (index of current track) + 1\n"
      "    set nextTrack to track nextIndex of current playlist\n"
      "    set trackId to persistent ID of nextTrack\n"
      "    set trackAlbum to album of nextTrack\n"
      "    set trackArtist to artist of nextTrack\n"
      "    return trackId & \"|\" & trackAlbum & \"|\" & trackArtist\n"
      "end tell";
};

}  // namespace quorvane
