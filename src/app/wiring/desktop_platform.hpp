#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wiring/platform_selection.hpp"
#include "core/playback/song_files.hpp"
#include "ports/defaults_store.hpp"
#include "ports/music_app.hpp"
#include "ports/system_log.hpp"

// The desktop's own services installed into a run's platform: PipeWire's device, the MPRIS
// player, the settings file, the journal and Firestore.

namespace quorvane {

/// Where the changes made to the audio graph are recorded until they are put back: a file in
/// the session's private directory, beside its instance lock.
struct ChangeRecordPlace {
  /// None where that directory is not private (it belongs to another user, others may write
  /// to it): then nothing on the output is changed.
  std::optional<std::filesystem::path> file;
  /// Why there is none, in words.
  std::string problem;
};
ChangeRecordPlace changeRecordPlace();

/// The desktop's audio graph, where its daemon answers within a few seconds; else none. Its
/// changes are recorded at `place`, and refused where there is none.
std::shared_ptr<DesktopAudio> connectDesktopAudio(const ChangeRecordPlace& place);
/// Why there is no audio graph, in words.
std::string noAudioGraphProblem();
/// How long the desktop's audio graph may take to answer, at start-up or for a command.
inline constexpr auto kAudioGraphDeadline = std::chrono::seconds(3);
/// Puts back what an earlier run recorded on the audio graph and did not put back itself (it
/// crashed or was killed); where there was something, what to tell the user of it.
std::optional<std::string> putBackLeftovers(DesktopAudio& audio);

/// The user's audio files as songs, read with the desktop's file reader.
std::shared_ptr<SongFiles> makeSongFiles();

/// The log channel of this machine: the journal where one runs, else standard error.
std::shared_ptr<SystemLog> makeSystemLog();
/// Where the log channel goes, in the first line's words ("log to journald").
std::string systemLogDescription();

/// The files' header reader and the in-app player over `songFiles` (none: the user's files
/// as the settings window offers them) on `audio`; returns what the first line says of the
/// audio.
std::string addDesktopOutput(SelectedPlatform& selected, const DesktopAudio& audio,
                             std::shared_ptr<SongFiles> songFiles);

/// The user's settings file, switch history and shared database; returns what the first
/// line says of the database.
std::string addUserState(SelectedPlatform& selected);

/// The shared database `defaults` and the environment name, and the listener it is shared
/// as, a line each; no secret.
std::vector<std::string> sharingDescription(const DefaultsStore& defaults);

/// The MPRIS player `wanted` (none: the setting's, else the one that plays) as the music
/// application, with the device its music reaches as the audio hardware, what it really
/// plays and the verdict on it; returns what the first line says of the player.
std::string addDesktopPlayer(SelectedPlatform& selected, const DesktopAudio& audio,
                             const std::optional<std::string>& wanted);

/// How long a start or a command waits at most to name the player it follows.
inline constexpr auto kPlayerDeadline = std::chrono::milliseconds(500);
/// The MPRIS player that the settings name to follow, where they name one.
std::optional<std::string> followedPlayerSetting(const DefaultsStore& defaults);
/// The local file a player's notification names, where it names one.
std::optional<std::string> locationOf(const PlayerInfoNotification& info);
/// Whether a notification names a track, rather than telling a change of the player's state
/// alone.
bool namesTrack(const PlayerInfoNotification& info);

}  // namespace quorvane
