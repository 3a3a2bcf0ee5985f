#include "core/follower/format_learning.hpp"

#include <gtest/gtest.h>

#include "fixtures/shared_formats_world.hpp"

namespace quorvane {
namespace {

using Format = AudioFormatCache::Format;

class FormatLearningTest : public ::testing::Test, protected testing::SharedFormatsWorld {
 protected:
  /// A detection of `format` by the decoder lines, weighed for track "9".
  bool detect(Format format, int priority = DetectedFormat::kLoggedPriority) {
    const bool learnt = learning.evaluate(
        DetectedFormat{format.sampleRate, format.bitDepth, priority, scheduler.now(), "ALAC"}, "9",
        track);
    scheduler.runUntilIdle();
    return learnt;
  }

  FormatLearning learning{cache, firebase, console};
  const MediaTrackInfo track{"9", "Song", "Album", "Artist", std::nullopt};
};

// A format learnt from the track outwaits a passing misreading; a guess of the album's does
// not: what the track shows replaces it at once, and what confirms it makes it learnt, quietly.
TEST_F(FormatLearningTest, AGuessGivesWayAtOnceWhereALearntFormatOutwaitsALowerReading) {
  const struct {
    const char* name = nullptr;
    bool guessed = false;
    Format detected;
    int detectionsToLearn = 0;  // 0: never learnt
  } cases[] = {
      {"learnt, a lower reading", false, {44100, 16}, 3},
      {"guessed, a lower reading", true, {44100, 16}, 1},
      {"guessed, a higher reading", true, {192000, 24}, 1},
      {"learnt, the header's lower format", false, {44100, 16}, 1},
      {"guessed, confirmed", true, {96000, 24}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache->forgetFormat("9");
    if (c.guessed) {
      learning.keepGuess("9", {96000, 24});
    } else {
      cache->storeFormat("9", 96000, 24);
    }
    const int priority = std::string_view(c.name).find("header") != std::string_view::npos
                             ? DetectedFormat::kTracksOwnPriority
                             : DetectedFormat::kLoggedPriority;
    int detections = 0;
    bool learnt = false;
    while (!learnt && detections < 5) {
      ++detections;
      learnt = detect(c.detected, priority);
    }
    EXPECT_EQ(learnt ? detections : 0, c.detectionsToLearn);
    EXPECT_EQ(cache->getFormat("9"), learnt ? c.detected : (Format{96000, 24}));
    EXPECT_FALSE(learning.isGuess("9")) << "learnt or confirmed: no guess any more";
  }
}

// Learning keeps the format, lets go of the shared database's hint for the track and reports
// what this machine saw: a format without its depth (a stream's rate) as the rate alone,
// then, once the depth is known, the whole format in its place.
TEST_F(FormatLearningTest, LearningLetsGoOfTheHintAndReportsWhatThisMachineSaw) {
  firebase->hints()->put("9", {192000, 24});
  EXPECT_TRUE(detect({96000, 0}));
  EXPECT_EQ(cache->getFormat("9"), (Format{96000, 0}));
  EXPECT_FALSE(firebase->hints()->get("9"));
  EXPECT_EQ(console->linesStartingWith("[Cache] SAVE ").back(),
            "[Cache] SAVE \"Song\" [9] - 96.0kHz (ALAC)");
  scheduler.advanceUntilIdle();
  const auto counts = [this] {
    return std::get<DocumentCounts>(database->document("trackFormats", "9")->at("counts"));
  };
  EXPECT_EQ(counts(), (DocumentCounts{{"096000-00", 1}}));

  EXPECT_TRUE(detect({96000, 24}));
  scheduler.advanceUntilIdle();
  EXPECT_EQ(counts(), (DocumentCounts{{"096000-24", 1}}));
}

// A guess is kept only where nothing is known: what was learnt stays.
TEST_F(FormatLearningTest, AGuessNeverReplacesWhatIsThere) {
  cache->storeFormat("9", 44100, 16);
  learning.keepGuess("9", {96000, 24});
  EXPECT_EQ(cache->getFormat("9"), (Format{44100, 16}));
  EXPECT_FALSE(learning.isGuess("9"));
}

}  // namespace
}  // namespace quorvane
