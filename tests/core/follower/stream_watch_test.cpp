/*
 * Checks how a track's sample rate is told from its output stream's readings, first as a plain
 * choice among dated readings and then as a watch that goes on looking while time is advanced by
 * hand. The choice takes a window around the moment the track was heard and the latest moment to
 * look at. The watch gets its readings from a fake stream and asks the fixture's flags, through
 * callbacks, whether the player plays and the track is still current. It ends by telling a change,
 * by telling nothing, or silently.
 */
#include "core/follower/stream_watch.hpp"

#include <gtest/gtest.h>

#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Leaves standing at its default, so the reading counts as a change of the stream.
PlaybackReading change(Clock::time_point date, double rate) {
  return PlaybackReading{.date = date,
                         .sampleRate = rate,
                         .source = "PipeWire",
                         .origin = PlaybackReading::Origin::outputStream,
                         .tellsDepth = false};
}

// Differs from a change by its flag alone, so a case that swaps one for the other tests that flag
// and nothing else.
PlaybackReading standing(Clock::time_point date, double rate) {
  PlaybackReading reading = change(date, rate);
  reading.standing = true;
  return reading;
}

// Which of the stream's readings tells a track's rate.
TEST(StreamChangeForTest, OnlyAChangeWithTheTrackTellsItsRate) {
  const Clock::time_point heard = Clock::time_point(std::chrono::hours(500000));
  const StreamWindow alone{heard, std::nullopt};
  // The second member is when the previous track changed. It cuts the lead short: a change 400 ms
  // before this track was heard belongs to the previous one, while a change 200 ms before belongs
  // to this one.
  const StreamWindow afterAQuickSkip{heard, heard - 300ms};
  // With no previous change the lead is pinned from both sides: 400 ms early is accepted, 600 ms
  // early is not. A standing reading tells no rate, even a later one inside the window.
  const struct {
    const char* name = nullptr;
    std::vector<PlaybackReading> readings;
    StreamWindow window;
    std::optional<double> rate;
  } cases[] = {
      {"changed with the track", {change(heard + 100ms, 96000)}, alone, 96000},
      {"changed while its tags settled", {change(heard - 400ms, 88200)}, alone, 88200},
      {"changed before the lead", {change(heard - 600ms, 88200)}, alone, std::nullopt},
      {"changed before the previous track's change",
       {change(heard - 400ms, 88200)},
       afterAQuickSkip,
       std::nullopt},
      {"changed after the previous track's change",
       {change(heard - 200ms, 88200)},
       afterAQuickSkip,
       88200},
      {"standing only", {standing(heard + 1s, 96000)}, alone, std::nullopt},
      {"a new stream after the change, the latest of two",
       {change(heard - 100ms, 44100), change(heard + 2s, 96000), standing(heard + 3s, 96000)},
       alone,
       96000},
      {"no plausible rate", {change(heard + 100ms, 0)}, alone, std::nullopt},
      {"not yet seen", {change(heard + 5s, 96000)}, alone, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The look is made at 3 s after the track was heard, so a change dated 5 s after it is still
    // in the future and must be passed over, while one at 2 s counts.
    const auto found = streamChangeFor(c.readings, c.window, heard + 3s);
    EXPECT_EQ(found ? std::optional(found->sampleRate) : std::nullopt, c.rate);
  }
}

/// A stream whose readings the test sets.
class GivenStream final : public PlaybackReadingSource {
 public:
  // Holds back readings dated after the moment asked about, so a test can set a change ahead of
  // time and have it appear as the clock reaches it. Location and start are ignored; choosing by
  // window is left to the code under test.
  std::vector<PlaybackReading> readings(const std::optional<std::string>& /*location*/,
                                        Clock::time_point /*since*/,
                                        Clock::time_point until) override {
    std::vector<PlaybackReading> seen;
    for (const auto& reading : given) {
      if (reading.date <= until) {
        seen.push_back(reading);
      }
    }
    // Counts each query, which lets a test prove that an ended watch has stopped asking.
    ++looks;
    return seen;
  }
  std::vector<PlaybackReading> given;
  int looks = 0;
};

class StreamWatchTest : public ::testing::Test {
 protected:
  std::shared_ptr<StreamWatch> watch() {
    // The callbacks read the fixture's flags when called, not when the watch starts, so a test
    // steers a running watch by setting playing or current.
    return StreamWatch::start(
        scheduler, stream, [this] { return playing; },
        {.location = std::nullopt,
         .window = {heard, std::nullopt},
         .stillCurrent = [this] { return current; }},
        {.changed = [this](const PlaybackReading& reading) { changedTo = reading.sampleRate; },
         .toldNothing = [this] { ++toldNothing; }});
  }

  ManualScheduler scheduler;
  // Declared after the scheduler because it is initialised from it. It stays at the start time, so
  // a watch started later in a test still has this first moment in its window.
  const Clock::time_point heard = scheduler.now();
  std::shared_ptr<GivenStream> stream = std::make_shared<GivenStream>();
  bool playing = true;
  bool current = true;
  std::optional<double> changedTo;
  int toldNothing = 0;
};

// The watch ends once the track has played a second with its stream unchanged; a player that
// waits to play is waited for, and its stream's change then still counts.
TEST_F(StreamWatchTest, WaitsForThePlayerToPlayThenASecondOfItsPlaying) {
  const auto played = watch();
  // The two advances end 40 ms before and 60 ms after the limit, which pins it without depending
  // on the exact step of the watch.
  scheduler.advance(StreamWatch::kPlayingToTell - 40ms);
  EXPECT_EQ(toldNothing, 0);
  scheduler.advance(100ms);
  EXPECT_EQ(toldNothing, 1);
  EXPECT_FALSE(changedTo);

  playing = false;
  const auto paused = watch();
  scheduler.advance(10s);
  EXPECT_EQ(toldNothing, 1) << "a paused player is waited for";
  playing = true;
  // Dated 200 ms ahead, well within the playing time the watch waits for, so the change must win
  // over telling nothing.
  stream->given = {change(scheduler.now() + 200ms, 96000)};
  scheduler.advance(500ms);
  EXPECT_EQ(changedTo, 96000);
  scheduler.advance(5s);
  EXPECT_EQ(toldNothing, 1) << "told once";
}

// A watch whose track went, or that was stopped, tells nothing and looks no more.
TEST_F(StreamWatchTest, EndsQuietlyOnceItsTrackIsNoLongerCurrent) {
  const auto gone = watch();
  scheduler.advance(100ms);
  current = false;
  scheduler.advance(5s);
  // Taken after the watch has had 5 s to notice that its track went; the next 5 s must add no
  // look.
  const int looks = stream->looks;
  scheduler.advance(5s);
  EXPECT_EQ(stream->looks, looks);
  EXPECT_EQ(toldNothing, 0);

  // Restored so that the second watch can end for one reason only, the call to stop.
  current = true;
  const auto stopped = watch();
  scheduler.advance(100ms);
  stopped->stop();
  // Set after the stop: a watch still looking would find this change and report 96000.
  stream->given = {change(scheduler.now(), 96000)};
  scheduler.advance(5s);
  EXPECT_FALSE(changedTo);
  EXPECT_EQ(toldNothing, 0);
}

}  // namespace
}  // namespace quorvane
