#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/follower/format_learning.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "ports/music_app.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// What is known of the current track's format, for a format prepared for the next one.
enum class CurrentTrackFormat {
  /// Known: the device was set for it.
  known,
  /// Not known yet: its stream is still watched.
  beingLearnt,
  /// Nothing this machine saw can tell it (or no track plays).
  unknown,
};

/// Whether a format prepared for the next track may move the device now: never away from the
/// format the current track is known by (it waits for the boundary, where the next track's
/// change finds it); where nothing can tell the current track's format, once that is sure.
bool mayPrepareNow(CurrentTrackFormat current,
                   const std::optional<AudioFormatCache::Format>& currentFormat,
                   const AudioFormatCache::Format& prepared);

/// Prepares the track the player will play next, so that its change is known at once: after a
/// change nothing knew, the shared database's format for it, kept as a hint; once a track's
/// format is learnt, the album's guess for a next track of the same album and artist. The
/// player is asked once for the next track: one typed answer where its adapter gives one,
/// else the scripts (the id and name to prefetch, the id, album and artist to seed). What is
/// prepared is told on the main executor; whether it moves the device is the follower's
/// (see mayPrepareNow).
class NextTrackPreparation : public std::enable_shared_from_this<NextTrackPreparation> {
 public:
  struct Prepared {
    AudioFormatCache::Format format;
    /// The next track's key and, where known, its title.
    std::string key;
    std::string title;
  };
  using Ready = std::function<void(const Prepared&)>;

  struct Dependencies {
    std::shared_ptr<MusicApp> musicApp;
    Scheduler& scheduler;
    std::shared_ptr<FirebaseFormatService> firebase;
    std::shared_ptr<FormatLearning> learning;
    /// Whether the device offers a rate: a shared format at another rate is no use.
    std::function<bool(double sampleRate)> offersRate;
    Ready ready;
  };

  static std::shared_ptr<NextTrackPreparation> create(Dependencies dependencies);

  /// After a change nothing knew: the shared database's format for the next track.
  void prefetch();
  /// After `format` was learnt for a track of `album` by `artist` (an empty artist matches
  /// any): a next track of the same album and artist is guessed to have it, where nothing is
  /// learnt for it yet.
  void seedFromAlbum(const std::optional<std::string>& album,
                     const std::optional<std::string>& artist, AudioFormatCache::Format format);

 private:
  explicit NextTrackPreparation(Dependencies dependencies);
  /// Asks the player's typed answer; false where its adapter has none.
  bool askTyped(std::function<void(NextTrackPreparation&, const NextTrackInfo&)> use);
  /// Asks `command` of the player; its text answer, where it gave one, goes to `use`.
  void askScript(PlayerCommand command,
                 std::function<void(NextTrackPreparation&, const std::string&)> use);
  void prefetch(const std::string& key, const std::optional<std::string>& sharedKey,
                const std::optional<std::string>& title);
  void seed(const std::string& key, const std::string& nextAlbum, const std::string& nextArtist,
            const std::string& album, const std::optional<std::string>& artist,
            AudioFormatCache::Format format);
  /// Tells `prepared` on the main executor.
  void tell(Prepared prepared);

  Dependencies dependencies_;
};

}  // namespace quorvane
