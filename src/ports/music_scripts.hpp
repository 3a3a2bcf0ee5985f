#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

/// What the follower and the status item ask of the music application. An adapter answers
/// each in the form of its script below.
enum class PlayerCommand {
  permissionProbe,
  previousTrack,
  playPause,
  nextTrack,
  pauseAndRewind,
  resume,
  nextTrackIdAndName,
  nextTrackIdAlbumAndArtist,
  /// Plays the current track again from its start, the way that works for the player (a
  /// player that hangs after a switch starts again so).
  restartTrack,
};

/// The scripts of the commands, as a scripted music application (the simulated one) knows
/// them, and the forms their answers take.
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
  /// On return the player plays the current track from its start.
  static constexpr std::string_view kRestartTrack =
      "tell application \"Music\"\n    stop\n    play\nend tell";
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

  /// The script that asks `command` of a scripted music application.
  static constexpr std::string_view textOf(PlayerCommand command) {
    switch (command) {
      case PlayerCommand::permissionProbe:
        return kPermissionProbe;
      case PlayerCommand::previousTrack:
        return kPreviousTrack;
      case PlayerCommand::playPause:
        return kPlayPause;
      case PlayerCommand::nextTrack:
        return kNextTrack;
      case PlayerCommand::pauseAndRewind:
        return kPauseAndRewind;
      case PlayerCommand::resume:
        return kResume;
      case PlayerCommand::nextTrackIdAndName:
        return kNextTrackIdAndName;
      case PlayerCommand::nextTrackIdAlbumAndArtist:
        return kNextTrackIdAlbumAndArtist;
      case PlayerCommand::restartTrack:
        return kRestartTrack;
    }
    return {};
  }

  /// The command a scripted music application reads `script` as; none for another text.
  static constexpr std::optional<PlayerCommand> commandOf(std::string_view script) {
    for (const PlayerCommand command :
         {PlayerCommand::permissionProbe, PlayerCommand::previousTrack, PlayerCommand::playPause,
          PlayerCommand::nextTrack, PlayerCommand::pauseAndRewind, PlayerCommand::resume,
          PlayerCommand::nextTrackIdAndName, PlayerCommand::nextTrackIdAlbumAndArtist,
          PlayerCommand::restartTrack}) {
      if (textOf(command) == script) {
        return command;
      }
    }
    return std::nullopt;
  }
};

}  // namespace quorvane
