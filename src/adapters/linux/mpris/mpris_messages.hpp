#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/mpris/mpris_track.hpp"

struct sd_bus_message;

namespace quorvane::mpris {

/// The longest text of a track's metadata kept, in bytes, and the most artists: any bus
/// client can send megabytes, and the texts are shown and split several times a second.
inline constexpr std::size_t kLongestText = 4096;
inline constexpr std::size_t kMostArtists = 32;

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kTrackListInterface = "org.mpris.MediaPlayer2.TrackList";
constexpr const char* kNamePrefix = "org.mpris.MediaPlayer2.";

/// What a `PropertiesChanged` of the player interface, or a `GetAll` of it, carries.
struct PlayerProperties {
  std::optional<MprisTrack> metadata;
  std::optional<MprisPlaybackStatus> status;
};

/// Reads an `a{sv}` of the player's properties at the message's read position; values of
/// another type than the interface says are left out. False when the message is malformed.
bool readPlayerProperties(sd_bus_message* message, PlayerProperties& properties);

/// Reads the `a{sv}` of a track's metadata; values of another type than the interface says
/// are left out. False when the message is malformed.
bool readMetadata(sd_bus_message* message, MprisTrack& track);

/// Reads a `v` holding the player's `Metadata` (an `a{sv}`); false when it is malformed.
bool readMetadataVariant(sd_bus_message* message, MprisTrack& track);

/// A playback status text: "Playing", "Paused", "Stopped".
std::optional<MprisPlaybackStatus> playbackStatusOf(const std::string& text);

/// The full bus name of a player given as "mpv" or "org.mpris.MediaPlayer2.mpv".
std::string playerBusName(const std::string& name);

}  // namespace quorvane::mpris
