/*
 * Asks the player for its next track and turns the answer into a prepared format, either fetched
 * from the shared database or guessed from the album just learnt. Both paths try the typed
 * question first and fall back to a script only when the adapter does not take it. Answers are
 * handled on the utility executor, and results are handed to the ready callback on the main one.
 * Callbacks hold this object weakly, so a pending question does not keep it alive.
 */
#include "core/follower/next_track_preparation.hpp"

#include <utility>

#include "core/audio/sample_rate_rules.hpp"
#include "core/follower/next_track_answer.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

bool isPresent(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

// Decides from the current track's state alone whether the device may move early; the prepared
// format matters only when the current one is known.
bool mayPrepareNow(CurrentTrackFormat current,
                   const std::optional<AudioFormatCache::Format>& currentFormat,
                   const AudioFormatCache::Format& prepared) {
  switch (current) {
    // A current bit depth of 0 matches any depth. At equal rates, a current depth of 16 accepts a
    // prepared 16 but not 24, while 0 accepts both. A known state without a format refuses.
    case CurrentTrackFormat::known:
      // Only where that is the current track's format too (the album's next track).
      return currentFormat && isSameRate(currentFormat->sampleRate, prepared.sampleRate) &&
             (currentFormat->bitDepth == 0 || currentFormat->bitDepth == prepared.bitDepth);
    case CurrentTrackFormat::beingLearnt:
      return false;
    case CurrentTrackFormat::unknown:
      return true;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// The constructor is private, so std::make_shared cannot be used. The object must be owned by a
// shared_ptr, because weak_from_this() gives an empty pointer otherwise.
std::shared_ptr<NextTrackPreparation> NextTrackPreparation::create(Dependencies dependencies) {
  return std::shared_ptr<NextTrackPreparation>(new NextTrackPreparation(std::move(dependencies)));
}

NextTrackPreparation::NextTrackPreparation(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

// The returned flag says at once whether the question was taken; the track itself comes later
// through the callback. The callback keeps a reference to the utility executor, so the scheduler
// must outlive the question.
bool NextTrackPreparation::askTyped(
    std::function<void(NextTrackPreparation&, const NextTrackInfo&)> use) {
  return dependencies_.musicApp->askNextTrack(
      [weakSelf = weak_from_this(), &utility = dependencies_.scheduler.utility(),
       use = std::move(use)](const std::optional<NextTrackInfo>& next) {
        // An empty answer is dropped here. The question still counts as taken, so the callers do
        // not go on to the script.
        if (next) {
          postWeakly(utility, weakSelf,
                     [use, next = *next](NextTrackPreparation& self) { use(self, next); });
        }
      });
}

void NextTrackPreparation::askScript(
    PlayerCommand command, std::function<void(NextTrackPreparation&, const std::string&)> use) {
  dependencies_.musicApp->send(
      command, [weakSelf = weak_from_this(), &utility = dependencies_.scheduler.utility(),
                use = std::move(use)](const ScriptResult& result) {
        // A script that was not created, failed or answered with no text ends the preparation
        // silently: `use` is not called.
        if (result.created && !result.error && result.text && !result.text->empty()) {
          postWeakly(utility, weakSelf,
                     [use, text = *result.text](NextTrackPreparation& self) { use(self, text); });
        }
      });
}

void NextTrackPreparation::prefetch() {
  // An empty title is passed on as none, so that both kinds of answer describe a missing title in
  // the same way.
  const bool typed = askTyped([](NextTrackPreparation& self, const NextTrackInfo& next) {
    self.prefetch(next.key, next.sharedKey,
                  next.title.empty() ? std::nullopt : std::optional(next.title));
  });
  if (typed) {
    return;
  }
  // The scripted player's ids are the same for every listener: they are its shared keys.
  askScript(PlayerCommand::nextTrackIdAndName,
            [](NextTrackPreparation& self, const std::string& text) {
              if (const auto next = NextTrackAnswer::readIdAndName(text)) {
                self.prefetch(next->key, next->key, next->name);
              }
            });
}

void NextTrackPreparation::prefetch(const std::string& key,
                                    const std::optional<std::string>& sharedKey,
                                    const std::optional<std::string>& title) {
  // Anyone may write to the shared database: a rate the device does not offer is no use.
  dependencies_.firebase->prefetchFormat(
      key, sharedKey, title,
      weakly(weak_from_this(),
             [key, title = title.value_or("")](NextTrackPreparation& self, std::uint32_t bitDepth,
                                               double sampleRate) {
               // The key and title were copied into the callback, since the references passed in
               // may be gone when the database answers.
               self.tell({{sampleRate, bitDepth}, key, title});
             }),
      dependencies_.offersRate);
}

void NextTrackPreparation::seedFromAlbum(const std::optional<std::string>& album,
                                         const std::optional<std::string>& artist,
                                         AudioFormatCache::Format format) {
  // Without an album there is nothing to match the next track against, so the player is not even
  // asked.
  if (!isPresent(album)) {
    return;
  }
  // Album, artist and format are captured by value because the answer can arrive after this call
  // has returned.
  const bool typed = askTyped(
      [album = *album, artist, format](NextTrackPreparation& self, const NextTrackInfo& next) {
        self.seed(next.key, next.album, next.artist, album, artist, format);
      });
  if (typed) {
    return;
  }
  askScript(PlayerCommand::nextTrackIdAlbumAndArtist,
            [album = *album, artist, format](NextTrackPreparation& self, const std::string& text) {
              if (const auto next = NextTrackAnswer::readIdAlbumAndArtist(text)) {
                self.seed(next->key, next->album, next->artist, album, artist, format);
              }
            });
}

// Compares the next track's tags with the learnt track's by exact text. With album "A" and no
// artist, a next track of "A" by anyone passes; with artist "X", only one by "X" does. The guess
// is stored before the ready callback runs, and is told with an empty title.
void NextTrackPreparation::seed(const std::string& key, const std::string& nextAlbum,
                                const std::string& nextArtist, const std::string& album,
                                const std::optional<std::string>& artist,
                                AudioFormatCache::Format format) {
  if (key.empty() || nextAlbum != album || (isPresent(artist) && nextArtist != *artist)) {
    return;
  }
  // The guess is kept on the main executor, where the follower's learning lives.
  postWeakly(dependencies_.scheduler.main(), weak_from_this(),
             [key, format](NextTrackPreparation& self) {
               self.dependencies_.learning->keepGuess(key, format);
               self.dependencies_.ready({format, key, ""});
             });
}

void NextTrackPreparation::tell(Prepared prepared) {
  postWeakly(dependencies_.scheduler.main(), weak_from_this(),
             [prepared = std::move(prepared)](NextTrackPreparation& self) {
               self.dependencies_.ready(prepared);
             });
}

}  // namespace quorvane
