/*
 * Plants log lines and readings at chosen offsets from a track change, then checks the format the
 * detector returns and the lines it prints. The fixture shares its store, manual scheduler and
 * console with the detector, so a test writes entries, moves the clock forward and asks, in that
 * order. A derived fixture adds two sources with fixed readings and a second detector that weighs
 * them together with the log store. The printed verdict matters as much as the result, since it
 * shows which rule decided and over how many readings.
 */
#include "core/formats/music_log_detector.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The rate goes in directly after the comma, so callers supply the blanks around it: " 44100" with
// "16" gives "2 ch, 44100 Hz, 'alac' from 16-bit source".
std::string alacLine(const std::string& rate, const std::string& depth) {
  return "ACAppleLosslessDecoder.cpp:345 Input format: 2 ch," + rate + " Hz, 'alac' from " + depth +
         "-bit source";
}
std::string figLine(const std::string& rate, const std::string& depth) {
  return "fpfs_ReportAudioPlaybackThroughFigLog: [SampleRate " + rate + "] [BitDepth " + depth +
         "] [Channels 2]";
}
// The rate is in kilohertz here, unlike in the other two lines. The depth part is the whole tail
// with its leading comma, so an empty one yields a line that names no depth.
std::string capabilitiesLine(const std::string& rateKilohertz, const std::string& depthPart) {
  return "audioCapabilities: asbdSampleRate = " + rateKilohertz + " kHz" + depthPart;
}

// The values index the subsystems array in write, so both must keep the same order. A new kind
// needs an entry there and a branch in the overload that takes numbers.
enum class Kind { alac, fig, capabilities };

class MusicLogDetectorTest : public ::testing::Test {
 protected:
  /// Writes a line of `kind` dated `offset` after the change.
  void write(Kind kind, Duration offset, const std::string& message, bool isLog = true) {
    static const char* subsystems[] = {"com.apple.coreaudio", "com.apple.coremedia",
                                       "com.apple.Music"};
    store->append(subsystems[static_cast<int>(kind)], "Music",
                  StoredLogEntry{isLog, changeTime + offset, message});
  }
  void write(Kind kind, Duration offset, double rate, int depth) {
    const std::string depthText = std::to_string(depth);
    switch (kind) {
      case Kind::alac:
        write(kind, offset,
              alacLine(" " + std::to_string(static_cast<int>(rate)), " " + depthText));
        break;
      case Kind::fig:
        write(kind, offset, figLine(std::to_string(static_cast<int>(rate)), depthText));
        break;
      case Kind::capabilities:
        // Cutting to four characters keeps one decimal for two-digit kilohertz: 44100 becomes
        // "44.100000" and then "44.1".
        write(kind, offset,
              capabilitiesLine(std::to_string(rate / 1000).substr(0, 4),
                               ", sdBitDepth = " + depthText + " bit"));
        break;
    }
  }
  // Takes the time since the change, not a step: only the difference from the scheduler's elapsed
  // time is advanced. Asking twice for the same moment moves the clock by zero, which lets loops
  // reuse one fixture; a smaller value than before would ask for a negative step.
  std::optional<DetectedFormat> detectAt(Duration elapsed) {
    scheduler.advance(elapsed - scheduler.elapsed());
    return detector.detectFormatFromLogs(changeTime);
  }

  // Members are initialized in the order they are declared, so the scheduler must stay above
  // changeTime, and the scheduler, store and console above the detector built from them.
  ManualScheduler scheduler;
  std::chrono::system_clock::time_point changeTime = scheduler.now();
  std::shared_ptr<InMemoryLogStore> store = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  MusicLogDetector detector{store, scheduler, console};
};

TEST_F(MusicLogDetectorTest, AgreeingReadingsAreConsistentAndCarryTheLatestSource) {
  write(Kind::alac, 3100ms, 44100, 16);
  write(Kind::fig, 3400ms, 44100, 16);
  const auto result = detectAt(3500ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (DetectedFormat{44100, 16, 10, scheduler.now(), "FigStreamPlayer"}));
  // The timeline shows whole kilohertz while the verdict keeps one decimal, so 44100 Hz appears as
  // 44kHz in one and 44.1kHz in the other.
  EXPECT_EQ(console->lines(),
            (std::vector<std::string>{
                "[Detect] Timeline (3.5s): ALAC:44kHz/16bit \u2192 FigStreamPlayer:44kHz/16bit",
                "[Detect] CONSISTENT: 16bit/44.1kHz (2 logs)"}));
}

TEST_F(MusicLogDetectorTest, VotesOnTheTimeline) {
  struct Case {
    const char* name = nullptr;
    std::vector<std::pair<double, int>> timeline;
    std::string verdict;
    double rate = 0;
    int depth;
  };
  // When the first and last formats differ and there are readings between them, the ends are set
  // aside as belonging to neighbouring tracks and the middle votes. In "overlap", 96000 and 48000
  // drop out and both middle readings say 44100. When the ends agree, or only two readings exist,
  // the whole timeline votes. In "overlapTie" the middle holds 44100 and 48000 once each, so the
  // later, 48000, wins.
  const Case cases[] = {
      {"single", {{96000, 24}}, "[Detect] CONSISTENT: 24bit/96.0kHz (1 logs)", 96000, 24},
      {"overlap",
       {{96000, 24}, {44100, 16}, {44100, 16}, {48000, 24}},
       "[Detect] OVERLAP: 16bit/44.1kHz (middle 2 of 4 logs)",
       44100,
       16},
      {"majorityWhenEndsAgree",
       {{96000, 24}, {44100, 16}, {96000, 24}},
       "[Detect] MAJORITY: 24bit/96.0kHz (2 of 3 logs)",
       96000,
       24},
      // Equal counts: the format read last wins (a stray line of the previous track comes first).
      {"tieOfTwo",
       {{44100, 16}, {96000, 24}},
       "[Detect] MAJORITY: 24bit/96.0kHz (1 of 2 logs)",
       96000,
       24},
      {"overlapTie",
       {{192000, 24}, {44100, 16}, {48000, 16}, {96000, 24}},
       "[Detect] OVERLAP: 16bit/48.0kHz (middle 1 of 4 logs)",
       48000,
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    Duration offset = 3100ms;
    for (const auto& [rate, depth] : c.timeline) {
      write(Kind::fig, offset, rate, depth);
      offset += 100ms;
    }
    // Offsets run from 3.1 s to at most 3.4 s, so the whole timeline lies before this moment. The
    // store is cleared between cases but the console is not, which is why the verdict is taken
    // from its last line.
    const auto detected = detectAt(5s);
    ASSERT_TRUE(detected);
    EXPECT_EQ(console->lines().back(), c.verdict);
    EXPECT_EQ(detected->sampleRate, c.rate);
    EXPECT_EQ(detected->bitDepth, c.depth);
  }
}

TEST_F(MusicLogDetectorTest, ReadsEachKindByItsOwnRules) {
  struct Case {
    const char* name = nullptr;
    Kind kind;
    std::string message;
    // Empty means that the line gives no reading; as it is the sole entry in the store, the
    // detector then returns nothing at all.
    std::optional<std::pair<double, std::int64_t>> reading;
  };
  // Blanks around a number are trimmed in the ALAC and Fig lines but not around the capabilities
  // rate, and a line break is not trimmed. An unusable depth discards a Fig or ALAC line, whereas
  // the capabilities line falls back to 16. A rate must be finite, positive and within a bound:
  // 1e300 kHz still fits a double but is refused. Hexadecimal is read, so 0xAC44 is 10*4096 +
  // 12*256 + 68 = 44100.
  const Case cases[] = {
      {"alacTrimmed", Kind::alac, alacLine(" 44100", "24"), std::pair{44100.0, 24}},
      {"alacTabs", Kind::alac, alacLine("\t96000\t", " 24 "), std::pair{96000.0, 24}},
      {"alacLineBreakIsNotTrimmed", Kind::alac, alacLine(" 44100\n", "16"), std::nullopt},
      {"figTrimmed", Kind::fig, figLine(" 48000 ", " 24"), std::pair{48000.0, 24}},
      {"figFraction", Kind::fig, figLine("44100.0", "+16"), std::pair{44100.0, 16}},
      {"capabilities", Kind::capabilities, capabilitiesLine("88.2", ", sdBitDepth = 24 bit"),
       std::pair{88200.0, 24}},
      {"capabilitiesWithoutDepth", Kind::capabilities, capabilitiesLine("96", ""),
       std::pair{96000.0, 16}},
      {"capabilitiesUnreadableDepth", Kind::capabilities,
       capabilitiesLine("96", ", sdBitDepth =  24 bit"), std::pair{96000.0, 16}},
      {"capabilitiesTwoSpacesBeforeKhz", Kind::capabilities,
       "audioCapabilities: asbdSampleRate = 44.1  kHz, sdBitDepth = 16 bit", std::nullopt},
      {"capabilitiesNotTrimmed", Kind::capabilities, capabilitiesLine(" 44.1", ""), std::nullopt},
      {"secondMarkerMissing", Kind::alac, "ACAppleLosslessDecoder: 2 ch, 44100 Hz from 16-bit",
       std::nullopt},
      {"rateNotANumber", Kind::fig, figLine("44100Hz", "16"), std::nullopt},
      {"depthNotAnInteger", Kind::fig, figLine("44100", "16.0"), std::nullopt},
      {"depthOutOfRange", Kind::fig, figLine("44100", "99999999999999999999"), std::nullopt},
      // A negative number of bits is no depth: the line is skipped, or kind 3 takes 16.
      {"negativeDepth", Kind::fig, figLine("44100", "-6"), std::nullopt},
      {"negativeAlacDepth", Kind::alac, alacLine(" 44100", "-16"), std::nullopt},
      {"capabilitiesNegativeDepth", Kind::capabilities,
       capabilitiesLine("96", ", sdBitDepth = -24 bit"), std::pair{96000.0, 16}},
      {"notANumberRate", Kind::fig, figLine("nan", "16"), std::nullopt},
      {"infiniteRate", Kind::fig, figLine("inf", "16"), std::nullopt},
      {"zeroRate", Kind::fig, figLine("0", "16"), std::nullopt},
      {"negativeRate", Kind::fig, figLine("-44100", "16"), std::nullopt},
      {"hugeRate", Kind::capabilities, capabilitiesLine("1e300", ""), std::nullopt},
      {"hexRate", Kind::fig, figLine("0xAC44", "16"), std::pair{44100.0, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    write(c.kind, 3s, c.message);
    const auto result = detectAt(4s);
    if (!c.reading) {
      EXPECT_FALSE(result);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sampleRate, c.reading->first);
    EXPECT_EQ(result->bitDepth, c.reading->second);
  }
}

TEST_F(MusicLogDetectorTest, CountsOnlyLogMessagesFromTheChangeUpToNow) {
  write(Kind::fig, -300ms, 96000, 24);                  // read by the query, then dropped
  write(Kind::fig, 3s, figLine("44100", "16"), false);  // not a log message
  write(Kind::fig, 10s, 48000, 24);                     // after now
  write(Kind::alac, 2s, 44100, 16);
  const auto result = detectAt(5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source, "ALAC");
  // Counting any of the three Fig entries would raise the number of logs above one, so this line
  // proves that each was left out, even the one that agrees on the format.
  EXPECT_EQ(console->lines().back(), "[Detect] CONSISTENT: 16bit/44.1kHz (1 logs)");
}

TEST_F(MusicLogDetectorTest, ReadingsOfOneMomentKeepTheOrderOfTheKinds) {
  // The lines are written in a different order from the expected one, so neither insertion order
  // nor chance can produce ALAC, Fig, capabilities at equal times.
  write(Kind::capabilities, 3s, 96000, 24);
  write(Kind::alac, 3s, 44100, 16);
  write(Kind::fig, 3s, 48000, 24);
  ASSERT_TRUE(detectAt(4s));
  EXPECT_EQ(console->lines().front(),
            "[Detect] Timeline (4.0s): ALAC:44kHz/16bit \u2192 FigStreamPlayer:48kHz/24bit "
            "\u2192 audioCapabilities:96kHz/24bit");
}

TEST_F(MusicLogDetectorTest, AStoreThatCannotBeReadGivesNothingQuietly) {
  write(Kind::fig, 3s, 44100, 16);
  // A store that fails to open yields no result and prints nothing, not even a timeline.
  store->setOpenFails(true);
  EXPECT_FALSE(detectAt(4s));
  EXPECT_TRUE(console->lines().empty());

  store->setOpenFails(false);
  // Only one subsystem fails now. The Fig line written above is still stored but cannot be
  // queried, so the ALAC line alone supplies the result: one failed query must not discard the
  // others.
  store->setQueriesFail("com.apple.coremedia", true);
  write(Kind::alac, 3s, 96000, 24);
  const auto result = detectAt(4s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source, "ALAC");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

/// Readings as a source would give them, for the track at any location.
class FixedReadings final : public PlaybackReadingSource {
 public:
  // The time bounds are ignored on purpose of the tests: readings outside them still reach the
  // detector, which has to drop them itself. The location is recorded so that a test can check
  // what was passed on.
  std::vector<PlaybackReading> readings(const std::optional<std::string>& location,
                                        std::chrono::system_clock::time_point /*since*/,
                                        std::chrono::system_clock::time_point /*until*/) override {
    locations.push_back(location);
    return given;
  }
  std::vector<PlaybackReading> given;
  std::vector<std::optional<std::string>> locations;
};

class ReadingSourcesTest : public MusicLogDetectorTest {
 protected:
  PlaybackReading at(Duration offset, double rate, std::int64_t depth, const char* source,
                     PlaybackReading::Origin origin = PlaybackReading::Origin::decoder) const {
    return PlaybackReading{.date = changeTime + offset,
                           .sampleRate = rate,
                           .bitDepth = depth,
                           .source = source,
                           .origin = origin};
  }
  /// What mpv's decoder puts out: its rate is the track's, its sample format mpv's choice.
  PlaybackReading mpvAt(Duration offset, double rate, std::int64_t depth) const {
    PlaybackReading reading = at(offset, rate, depth, "mpv");
    // With this flag off the reading supports a rate only; when such a reading decides, the
    // detected depth is 0.
    reading.tellsDepth = false;
    return reading;
  }
  /// The player's stream: a change it made (or the format it stood at when asked), its rate
  /// alone the track's.
  PlaybackReading streamAt(Duration offset, double rate, std::int64_t depth,
                           bool standing = false) const {
    PlaybackReading reading =
        at(offset, rate, depth, "PipeWire", PlaybackReading::Origin::outputStream);
    reading.standing = standing;
    reading.tellsDepth = false;
    return reading;
  }

  std::shared_ptr<FixedReadings> file = std::make_shared<FixedReadings>();
  std::shared_ptr<FixedReadings> stream = std::make_shared<FixedReadings>();
  // Shares the store, scheduler and console with the base fixture's detector, so log lines from
  // write reach it too. The sources are declared first because they are copied into it, and tests
  // may fill them afterwards through the shared pointers.
  MusicLogDetector withSources{store, scheduler, console, {file, stream}};
};

// The file's own header decides: a decoder that widens 24 bits to 32 does not out-vote it,
// and every reading is on the timeline under its source's name.
TEST_F(ReadingSourcesTest, TheTracksOwnHeaderDecidesOverTheDecoders) {
  file->given = {at(0ms, 96000, 24, "FILE", PlaybackReading::Origin::fileHeader)};
  // Two of the three readings say 32 bits, so a plain vote would give 32; the header's 24 must win
  // although it is outnumbered and earliest.
  stream->given = {streamAt(3100ms, 96000, 32), at(3200ms, 96000, 32, "mpv")};
  scheduler.advance(3s + 500ms);
  const auto found = withSources.detectFormatFromLogs(changeTime, "/m/hires.flac");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sampleRate, 96000);
  EXPECT_EQ(found->bitDepth, 24);
  EXPECT_EQ(found->source, "FILE");
  EXPECT_EQ(console->lines(),
            (std::vector<std::string>{
                "[Detect] Timeline (3.5s): FILE:96kHz/24bit \u2192 PipeWire:96kHz/32bit \u2192 "
                "mpv:96kHz/32bit",
                "[Detect] FILE: 24bit/96.0kHz (the track's own, over 3 readings)"}));
  EXPECT_EQ(file->locations, std::vector<std::optional<std::string>>{"/m/hires.flac"});
}

// Without the file, the sources' decoder readings and the decoder lines vote together;
// readings of another time or of no real format are left out.
TEST_F(ReadingSourcesTest, OtherReadingsVoteWithTheDecoderLines) {
  write(Kind::fig, 3175ms, 44100, 16);
  // By time the valid readings are 48000, 44100 (the Fig line at 3175 ms) and 48000, so the ends
  // agree and 48000 wins two of three. The others are dated before the change, have a negative
  // rate, or lie beyond the present 3.5 s; keeping one would alter the "of 3".
  stream->given = {at(3150ms, 48000, 16, "mpv"), at(3200ms, 48000, 16, "mpv"),
                   at(-1s, 88200, 24, "mpv"), at(3300ms, -1, 16, "mpv"), at(9s, 88200, 24, "mpv")};
  scheduler.advance(3s + 500ms);
  const auto found = withSources.detectFormatFromLogs(changeTime);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sampleRate, 48000);
  EXPECT_EQ(found->source, "mpv");
  EXPECT_EQ(console->lines().back(), "[Detect] MAJORITY: 16bit/48.0kHz (2 of 3 logs)");
}

// Only a change teaches, and of the nearest origin there is: what the decoder put out before
// what the player's stream carries (the player may resample it itself), and a stream's sample
// format tells a rate alone. A stream that merely stood at a format may be the last track's.
TEST_F(ReadingSourcesTest, OnlyAChangeTeachesAndTheDecoderBeforeTheStream) {
  using Origin = PlaybackReading::Origin;
  const struct {
    const char* name = nullptr;
    std::vector<PlaybackReading> readings;
    // Empty when nothing may be learnt. A depth of 0 stands for a known rate with an unknown
    // depth, as in the second case, where the stream's 32 bits are not taken over.
    std::optional<std::pair<double, std::int64_t>> learnt;
  } cases[] = {
      {"the stream stood at a format only", {streamAt(3400ms, 48000, 16, true)}, std::nullopt},
      {"the stream changed with the track",
       {streamAt(100ms, 96000, 32), streamAt(3400ms, 96000, 32, true)},
       std::pair{96000.0, std::int64_t{0}}},
      {"the decoder over a stream the player resampled",
       {streamAt(100ms, 48000, 16), mpvAt(3300ms, 96000, 32), streamAt(3400ms, 48000, 16, true)},
       std::pair{96000.0, std::int64_t{0}}},
      {"the file's header over all",
       {at(0ms, 44100, 16, "FILE", Origin::fileHeader), streamAt(100ms, 48000, 16)},
       std::pair{44100.0, std::int64_t{16}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One source delivers every reading, including the file header, so the ranking has to come
    // from the origin set on the reading and not from the source it arrived through.
    stream->given = c.readings;
    // Moves to 3.5 s after the change in the first case and by zero in the later ones.
    scheduler.advance(changeTime + 3500ms - scheduler.now());
    const auto found = withSources.detectFormatFromLogs(changeTime);
    ASSERT_EQ(found.has_value(), c.learnt.has_value());
    if (found) {
      EXPECT_EQ(std::pair(found->sampleRate, found->bitDepth), *c.learnt);
    }
  }
}

}  // namespace
}  // namespace quorvane
