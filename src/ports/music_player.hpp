#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/enumerated_error.hpp"
#include "runtime/publisher.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// What the player is doing. The core compares it against playing, paused and stopped; the
/// other cases are states a real player passes through.
enum class MusicPlaybackStatus {
  stopped,
  playing,
  paused,
  interrupted,
  seekingForward,
  seekingBackward,
};

/// The case name ("playing", "seekingForward"): the text form in console lines.
constexpr std::string_view toString(MusicPlaybackStatus status) {
  switch (status) {
    case MusicPlaybackStatus::stopped:
      return "stopped";
    case MusicPlaybackStatus::playing:
      return "playing";
    case MusicPlaybackStatus::paused:
      return "paused";
    case MusicPlaybackStatus::interrupted:
      return "interrupted";
    case MusicPlaybackStatus::seekingForward:
      return "seekingForward";
    case MusicPlaybackStatus::seekingBackward:
      return "seekingBackward";
  }
  return "unknown";
}

/// Whether this program may use the music service. Read only; never requested.
enum class MusicAuthorizationStatus { notDetermined, denied, restricted, authorized };

constexpr std::string_view toString(MusicAuthorizationStatus status) {
  switch (status) {
    case MusicAuthorizationStatus::notDetermined:
      return "notDetermined";
    case MusicAuthorizationStatus::denied:
      return "denied";
    case MusicAuthorizationStatus::restricted:
      return "restricted";
    case MusicAuthorizationStatus::authorized:
      return "authorized";
  }
  return "unknown";
}

/// A form in which the music service offers a song's audio.
enum class AudioVariant {
  dolbyAtmos,
  dolbyAudio,
  lossless,
  highResolutionLossless,
  lossyStereo,
  spatialAudio,
};

/// The variant's text description, in words ("High-Resolution Lossless").
constexpr std::string_view toString(AudioVariant variant) {
  switch (variant) {
    case AudioVariant::dolbyAtmos:
      return "Dolby Atmos";
    case AudioVariant::dolbyAudio:
      return "Dolby Audio";
    case AudioVariant::lossless:
      return "Lossless";
    case AudioVariant::highResolutionLossless:
      return "High-Resolution Lossless";
    case AudioVariant::lossyStereo:
      return "Lossy Stereo";
    case AudioVariant::spatialAudio:
      return "Spatial Audio";
  }
  return "Unknown";
}

/// A song of the music service. `id` is the track id everywhere in in-app playback.
/// The format a song's file holds, as its header gives it.
struct SongFileFormat {
  double sampleRate = 0;
  /// 0 for a lossy file, which has no depth of its own.
  std::uint32_t bitDepth = 0;
  bool operator==(const SongFileFormat&) const = default;
};

struct Song {
  std::string id;
  std::string title;
  std::string artistName;
  /// Seconds; absent counts as 0.
  std::optional<double> duration;
  /// Absent until loaded (see MusicPlayer::withAudioVariants).
  std::optional<std::vector<AudioVariant>> audioVariants;
  /// The file's own format, where the song is a file whose header was read.
  std::optional<SongFileFormat> fileFormat = std::nullopt;

  bool operator==(const Song&) const = default;
};

/// A queue item that is not a song (a music video, say): the core does not use it.
struct OtherMusicItem {
  std::string kind;
  bool operator==(const OtherMusicItem&) const = default;
};

using MusicQueueItem = std::variant<Song, OtherMusicItem>;

/// One entry of the player's queue. Its id names the entry, not the song.
struct MusicQueueEntry {
  std::string id;
  std::optional<MusicQueueItem> item;

  /// The song this entry plays, or none when its item is absent or not a song.
  [[nodiscard]] const Song* song() const { return item ? std::get_if<Song>(&*item) : nullptr; }
  bool operator==(const MusicQueueEntry&) const = default;
};

/// Failures of the player's asynchronous operations.
class MusicPlayerError : public EnumeratedError {
 public:
  enum class Case { nothingQueued, prepareFailed, playFailed, itemNotFound, requestFailed };

  static MusicPlayerError nothingQueued() { return {Case::nothingQueued, "nothingQueued"}; }
  static MusicPlayerError prepareFailed() { return {Case::prepareFailed, "prepareFailed"}; }
  static MusicPlayerError playFailed() { return {Case::playFailed, "playFailed"}; }
  static MusicPlayerError itemNotFound() { return {Case::itemNotFound, "itemNotFound"}; }
  static MusicPlayerError requestFailed() { return {Case::requestFailed, "requestFailed"}; }

  [[nodiscard]] Case errorCase() const { return case_; }

 private:
  MusicPlayerError(Case errorCase, std::string printed)
      : EnumeratedError("MusicPlayerError", static_cast<int>(errorCase), std::move(printed)),
        case_(errorCase) {}

  Case case_;
};

/// The application's one music player: status, time, a queue with its current entry, the
/// transport, change notices, the authorisation status, and songs' audio variants.
///
/// Change notices are sent before the change they announce, on the thread making it, and
/// the change is applied at once after them. Read the new values in work the notice posts
/// to an executor (`receiveOn`), never synchronously inside the notice, where the old
/// values may still be in place.
class MusicPlayer {
 public:
  MusicPlayer() = default;
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;
  virtual ~MusicPlayer() = default;

  [[nodiscard]] virtual MusicPlaybackStatus playbackStatus() const = 0;
  /// Seconds into the current entry.
  [[nodiscard]] virtual double playbackTime() const = 0;
  [[nodiscard]] virtual std::optional<MusicQueueEntry> currentEntry() const = 0;

  /// Replaces the whole queue with `songs`, with no starting entry: the first is current.
  virtual void replaceQueue(std::vector<Song> songs) = 0;
  /// Readies the current entry for playing; throws when that fails.
  virtual Task<void> prepareToPlay() = 0;
  /// Starts or resumes playing; throws when that fails.
  virtual Task<void> play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;

  /// Sent before a change of the playback status (and of the state around it).
  [[nodiscard]] virtual Publisher<std::monostate> stateWillChange() const = 0;
  /// Sent before a change of the queue or of its current entry.
  [[nodiscard]] virtual Publisher<std::monostate> queueWillChange() const = 0;

  [[nodiscard]] virtual MusicAuthorizationStatus authorizationStatus() const = 0;

  /// `song` with its audio variants loaded; throws when they cannot be loaded.
  virtual Task<Song> withAudioVariants(Song song) = 0;
};

}  // namespace quorvane
