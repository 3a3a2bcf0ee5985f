#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/follower/media_track_info.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/detected_format.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "ports/console.hpp"

namespace quorvane {

/// Learns a track's format from what it was verified to play: a format nothing had learnt,
/// or a higher one, at once; a lower one once three detections in a row found it (a passing
/// misreading is outwaited), unless it is the track's own header, or what the cache held was
/// a guess (the album's), which any detection replaces at once. Learning keeps the format,
/// reports it where the track is shared, and lets go of the shared database's hint for it.
/// Main executor only.
class FormatLearning {
 public:
  static constexpr int kLowerDetectionsToLearn = 3;
  /// The most keys remembered as holding a guess.
  static constexpr std::size_t kMostGuesses = 1000;

  FormatLearning(std::shared_ptr<AudioFormatCache> cache,
                 std::shared_ptr<FirebaseFormatService> firebase, std::shared_ptr<Console> console);

  /// Weighs `format`, detected for `track` under `key`, against what the cache holds; true
  /// when it was learnt.
  bool evaluate(const DetectedFormat& format, const std::string& key, const MediaTrackInfo& track);
  /// Learns `format` for `track`: the SAVE line, the cache, the report (a format this machine
  /// saw, with its depth) and the hint let go.
  void learn(const DetectedFormat& format, const std::string& key, const MediaTrackInfo& track);

  /// Keeps `format` for `key` as a guess (the album's): in the cache where nothing is there,
  /// so that the track's change knows it, and remembered as a guess, which stronger evidence
  /// replaces at once. A guess kept before a restart is taken as learnt.
  void keepGuess(const std::string& key, AudioFormatCache::Format format);
  [[nodiscard]] bool isGuess(const std::string& key) const { return guesses_.contains(key); }

  [[nodiscard]] int lowerQualityCount(const std::string& key) const;
  /// How many tracks have a count above 0 kept: the others take no room.
  [[nodiscard]] std::size_t lowerQualityCountsKept() const { return lowerQualityCount_.size(); }

 private:
  void forgetGuess(const std::string& key);

  std::shared_ptr<AudioFormatCache> cache_;
  std::shared_ptr<FirebaseFormatService> firebase_;
  std::shared_ptr<Console> console_;
  std::map<std::string, int> lowerQualityCount_;
  std::set<std::string> guesses_;
  std::deque<std::string> guessOrder_;  // oldest first
};

}  // namespace quorvane
