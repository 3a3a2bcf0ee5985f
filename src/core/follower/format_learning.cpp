#include "core/follower/format_learning.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/formats/decimal_text.hpp"
#include "core/formats/format_quality.hpp"

namespace quorvane {
namespace {

bool fitsCachedDepth(std::int64_t bitDepth) {
  return bitDepth >= 0 && bitDepth <= std::numeric_limits<std::uint32_t>::max();
}

std::string quotedTitle(const MediaTrackInfo& track) {
  return "\"" + track.title.value_or("Unknown") + "\"";
}

}  // namespace

FormatLearning::FormatLearning(std::shared_ptr<AudioFormatCache> cache,
                               std::shared_ptr<FirebaseFormatService> firebase,
                               std::shared_ptr<Console> console)
    : cache_(std::move(cache)), firebase_(std::move(firebase)), console_(std::move(console)) {}

int FormatLearning::lowerQualityCount(const std::string& key) const {
  const auto found = lowerQualityCount_.find(key);
  return found == lowerQualityCount_.end() ? 0 : found->second;
}

bool FormatLearning::evaluate(const DetectedFormat& format, const std::string& key,
                              const MediaTrackInfo& track) {
  if (!fitsCachedDepth(format.bitDepth)) {
    return false;  // a depth the cache cannot hold is no format to learn
  }
  const auto cached = cache_->getFormat(key);
  if (!cached) {
    learn(format, key, track);
    return true;
  }
  // A reading without a depth of its own (a stream's) weighs the rate alone.
  const std::int64_t depth = format.bitDepth != 0 ? format.bitDepth : cached->bitDepth;
  switch (compareQuality(format.sampleRate, depth, cached->sampleRate, cached->bitDepth)) {
    case FormatQuality::same:
      lowerQualityCount_.erase(key);  // a count of 0: kept as none, so the table stays small
      forgetGuess(key);               // a guess confirmed: what the cache holds is true
      return false;
    case FormatQuality::higher:
      lowerQualityCount_.erase(key);
      learn(format, key, track);
      return true;
    case FormatQuality::lower:
      break;
  }
  if (format.priority >= DetectedFormat::kTracksOwnPriority || isGuess(key)) {
    // The track's own header, or a guess the track disproves: nothing to outwait.
    lowerQualityCount_.erase(key);
    learn(format, key, track);
    return true;
  }
  if (++lowerQualityCount_[key] < kLowerDetectionsToLearn) {
    return false;
  }
  lowerQualityCount_.erase(key);
  learn(format, key, track);
  return true;
}

void FormatLearning::learn(const DetectedFormat& format, const std::string& key,
                           const MediaTrackInfo& track) {
  console_->line("[Cache] SAVE " + quotedTitle(track) + " [" + key + "] - " +
                 formatText(format.bitDepth, format.sampleRate) + " (" + format.source + ")");
  cache_->storeFormat(key, format.sampleRate, static_cast<std::uint32_t>(format.bitDepth));
  forgetGuess(key);
  firebase_->hints()->forget(key);
  if (const auto shared = track.sharedKey()) {
    firebase_->reportFormat(*shared, format.bitDepth, format.sampleRate);
  }
}

void FormatLearning::keepGuess(const std::string& key, AudioFormatCache::Format format) {
  if (cache_->getFormat(key)) {
    return;  // what is there stays: learnt, or guessed before
  }
  cache_->storeFormat(key, format.sampleRate, format.bitDepth);
  if (guesses_.insert(key).second) {
    guessOrder_.push_back(key);
  }
  while (guesses_.size() > kMostGuesses) {
    guesses_.erase(guessOrder_.front());
    guessOrder_.pop_front();
  }
}

void FormatLearning::forgetGuess(const std::string& key) {
  if (guesses_.erase(key) != 0) {
    guessOrder_.erase(std::find(guessOrder_.begin(), guessOrder_.end(), key));
  }
}

}  // namespace quorvane
