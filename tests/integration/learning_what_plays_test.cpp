// What the program learns and where it puts the device, following mpv on a PipeWire of the
// test's own as users have it (the stock clock, another program's 48 kHz stream open): only
// what this machine saw is learnt, a player that resamples itself is followed at its rate, a
// quick skip or a late stream still gets each track its rate, and a format from the shared
// database prepares the device without ever taking it from the track that plays.
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "fixtures/http_file_server.hpp"
#include "fixtures/joined_lines.hpp"
#include "integration/following_mpv.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::dumped;
using testing::FollowingMpvTest;
using testing::Playback;
using testing::ProgramProcess;
using testing::runProgram;
using testing::sinkRunsAt;

/// What each "[Cache] SAVE" line of `program` learnt, by title: "24bit/96.0kHz (FILE)".
std::multimap<std::string, std::string> savedFormats(const ProgramProcess& program) {
  std::multimap<std::string, std::string> saved;
  for (const auto& line : program.lines()) {
    if (!line.starts_with("[Cache] SAVE \"")) {
      continue;
    }
    const auto titleEnd = line.find('"', 14);
    const auto format = line.find("] - ", titleEnd);
    saved.emplace(line.substr(14, titleEnd - 14), line.substr(format + 4));
  }
  return saved;
}

/// Whether a line of `program` holds `text`.
bool saidSomewhere(const ProgramProcess& program, const std::string& text) {
  for (const auto& line : program.lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

/// The sink's rate every 100 ms for `span`, as pw-dump shows it.
std::vector<std::uint32_t> ratesOver(const std::string& sink, std::chrono::milliseconds span) {
  std::vector<std::uint32_t> rates;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    rates.push_back(dumped(sink).rate);
    std::this_thread::sleep_for(100ms);
  }
  return rates;
}

class LearningWhatPlaysTest : public FollowingMpvTest {
 protected:
  [[nodiscard]] std::filesystem::path track(const char* title, std::uint32_t rate,
                                            std::uint32_t bits, double seconds = 5) const {
    return testing::makeTrack(
        directory.path(), {title, std::string("Album of ") + title, "Duo", rate, bits, seconds});
  }
};

// mpv told to put everything out at 48 kHz/16 bit itself: its stream never changes with the
// tracks, so it teaches nothing, and what is learnt is the tracks' own (their headers; mpv's
// decoder for streams, the rate alone). The device follows mpv's stream: one resampling (mpv's)
// and not two, and the verdict names it. Files and streams, two passes each.
TEST_F(LearningWhatPlaysTest, APlayerThatResamplesItselfTeachesNothingWrong) {
  const Playback other = otherStream();
  readMpvsSocket();
  const testing::HttpFileServer server(directory.path());
  const auto hires = track("Hires", 96000, 24);
  const auto cd = track("Cd", 44100, 16);
  const std::vector<std::string> resampling{"--audio-samplerate=48000", "--audio-format=s16"};
  const struct {
    const char* name;
    std::vector<std::filesystem::path> playlist;
    std::map<std::string, std::string> learnt;
  } cases[] = {
      {"streams",
       {server.urlOf(hires), server.urlOf(cd), server.urlOf(hires), server.urlOf(cd)},
       {{"Hires", "96.0kHz (mpv)"}, {"Cd", "44.1kHz (mpv)"}}},
      {"files",
       {hires, cd, hires, cd},
       {{"Hires", "24bit/96.0kHz (FILE)"}, {"Cd", "16bit/44.1kHz (FILE)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto following = follow(c.playlist, resampling);
      ProgramProcess& program = following->program;
      EXPECT_TRUE(program.waitForLine("[Cache] OWN RATE \"Hires\"", 20s))
          << testing::joinedLines(program.lines());
      EXPECT_TRUE(sinkRunsAt("test-sink-a", 48000));
      std::this_thread::sleep_for(16s);  // the rest of both passes
      EXPECT_TRUE(sinkRunsAt("test-sink-a", 48000)) << "at the player's rate throughout";
      program.sendSignal(SIGTERM);
      EXPECT_EQ(program.waitForExit(20s), 0);  // every line read
      EXPECT_TRUE(saidSomewhere(program, "resampled by the player 96 \u2192 48 kHz"))
          << testing::joinedLines(program.lines());
      const auto saved = savedFormats(program);
      for (const auto& [title, format] : saved) {
        EXPECT_EQ(format, c.learnt.at(title)) << title;
      }
      EXPECT_EQ(saved.size(), 2u) << "each learnt once: " << testing::joinedLines(program.lines());
      EXPECT_FALSE(saidSomewhere(program, "48.0kHz (")) << "nothing learnt at mpv's rate";
    }
    // Nothing learnt for the next case: the settings as they were before the first.
    session.writeSettings("{\"mpvSocketPath\": \"" + (directory.path() / "mpv.socket").string() +
                          "\"}");
  }
}

// mpv streaming 24-bit tracks decodes them to 32 bits: the stream teaches their rate, never a
// depth it chose itself.
TEST_F(LearningWhatPlaysTest, TwentyFourBitStreamsAreNeverLearntAsThirtyTwoBits) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  const auto hires = track("Deep", 96000, 24);
  const auto mid = track("Middle", 48000, 24);
  const auto following = follow({server.urlOf(hires), server.urlOf(mid)});
  ProgramProcess& program = following->program;
  EXPECT_TRUE(program.waitForLine("[Cache] SAVE \"Middle\"", 20s))
      << testing::joinedLines(program.lines());
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  EXPECT_EQ(savedFormats(program),
            (std::multimap<std::string, std::string>{{"Deep", "96.0kHz (PipeWire)"},
                                                     {"Middle", "48.0kHz (PipeWire)"}}));
}

// Streamed tracks nothing knows, skipped 0.3 to 0.5 s after each starts, five in a row: the
// track that then plays runs the sink at its own rate two seconds in, never at the one before.
TEST_F(LearningWhatPlaysTest, QuickSkipsLeaveEachTrackItsOwnRate) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  const std::vector<std::pair<const char*, std::uint32_t>> formats = {
      {"Skip A", 44100}, {"Skip B", 96000}, {"Skip C", 48000}, {"Skip D", 88200},
      {"Skip E", 96000}, {"Played", 44100}, {"Skip F", 96000}, {"Skip G", 44100},
      {"Skip H", 88200}, {"Skip I", 48000}, {"Skip J", 44100}, {"Played Too", 96000}};
  std::vector<std::filesystem::path> playlist;
  for (const auto& [title, rate] : formats) {
    playlist.push_back(server.urlOf(track(title, rate, 16, 8)));
  }
  const auto following = follow(playlist);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> moment(300, 500);
  for (std::size_t index = 0; index < formats.size(); ++index) {
    if (std::string_view(formats[index].first).starts_with("Skip")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
      ASSERT_TRUE(following->mpv->command(R"({"command": ["playlist-next"]})"));
      continue;
    }
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(dumped("test-sink-a").rate, formats[index].second)
        << formats[index].first << "\n"
        << testing::joinedLines(following->program.lines());
    ASSERT_TRUE(following->mpv->command(R"({"command": ["playlist-next"]})"));
  }
  following->program.sendSignal(SIGTERM);
  EXPECT_EQ(following->program.waitForExit(20s), 0);
}

// The first track of a session, streamed, with mpv started paused and then played: its stream
// opens only then, after the change, and still gives the track its rate.
TEST_F(LearningWhatPlaysTest, TheFirstStreamedTrackOfASessionPlaysNative) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  const auto hires = track("Opening", 96000, 24);
  const auto following = follow({server.urlOf(hires)}, {}, /*paused=*/true);
  ASSERT_TRUE(following->program.waitForLine("[Cache] MISS \"Opening\"", 20s));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(following->mpv->command(R"({"command": ["set_property", "pause", false]})"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(dumped("test-sink-a").rate, 96000u) << testing::joinedLines(following->program.lines());
  following->program.sendSignal(SIGTERM);
  EXPECT_EQ(following->program.waitForExit(20s), 0);
}

/// A shared database of the test's own on the emulator, open to the test: what the program
/// is told of it, and what it holds.
class SharedDatabase {
 public:
  explicit SharedDatabase(const std::string& host)
      : host_(host), project_("quorvane-learning-" + std::to_string(::getpid())) {}

  [[nodiscard]] std::vector<std::string> environment() const {
    return {"FIRESTORE_EMULATOR_HOST=" + host_, "QUORVANE_FIRESTORE_PROJECT=" + project_};
  }
  /// Writes the shared format of the track whose file is `file`, under the key its tags give.
  void put(const std::filesystem::path& file, double rate, std::int64_t bits) const {
    const std::string body = R"({"fields": {"sampleRate": {"doubleValue": )" +
                             std::to_string(rate) + R"(}, "bitDepth": {"integerValue": ")" +
                             std::to_string(bits) + R"("}, "reportCount": {"integerValue": "5"}}})";
    const std::string url = "http://" + host_ + "/v1/projects/" + project_ +
                            "/databases/(default)/documents/trackFormats/" + keyOf(file);
    EXPECT_EQ(testing::outputOf("curl -s -o /dev/null -w '%{http_code}' -X PATCH -H "
                                "'Content-Type: application/json' -d '" +
                                body + "' '" + url + "'"),
              "200");
  }
  /// The document of the track of `file`, as the emulator gives it.
  [[nodiscard]] std::string document(const std::filesystem::path& file) const {
    return testing::outputOf("curl -s 'http://" + host_ + "/v1/projects/" + project_ +
                             "/databases/(default)/documents/trackFormats/" + keyOf(file) + "'");
  }

 private:
  /// The key the track is shared under, from its tags as the program reads them.
  static std::string keyOf(const std::filesystem::path& file) {
    const auto info = TagLibAudioFileReader().read(file);
    EXPECT_TRUE(info);
    return info && !info->sharedKey.empty() ? info->sharedKey : "none";
  }

  std::string host_;
  std::string project_;
};

/// A lossy file (Ogg Vorbis: no depth in its header, so nothing but the player's stream tells
/// its format), tagged as the test tracks are.
std::filesystem::path lossyTrack(const std::filesystem::path& directory, const std::string& title,
                                 std::uint32_t rate) {
  auto path = directory / (title + ".ogg");
  const std::string command = "sox -n -r " + std::to_string(rate) +
                              " -c 2 --comment 'TITLE=" + title +
                              "' --add-comment 'ALBUM=Lossy' --add-comment 'ARTIST=Duo' '" +
                              path.string() + "' synth 8 sine 440 vol 0.1 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return path;
}

class SharedHintsTest : public LearningWhatPlaysTest {
 protected:
  void SetUp() override {
    LearningWhatPlaysTest::SetUp();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the test starts
    const char* host = std::getenv("FIRESTORE_EMULATOR_HOST");
    if (host == nullptr || *host == '\0') {
      GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set: no shared database";
    }
    database.emplace(host);
    auto environment = this->environment();
    const auto shared = database->environment();
    environment.insert(environment.end(), shared.begin(), shared.end());
    sharedEnvironment = environment;
    readMpvsSocket();  // mpv's playlist tells the next track
  }
  /// Quorvane on the shared database, following mpv through `playlist`.
  std::unique_ptr<Following> followSharing(const std::vector<std::filesystem::path>& playlist) {
    std::unique_ptr<Following> following(new Following{
        ProgramProcess({"--platform", "linux", "--headless"}, sharedEnvironment), {}});
    EXPECT_TRUE(following->program.waitForLine("Quorvane ", 20s));
    following->mpv = std::make_unique<testing::MpvProcess>(directory.path() / "mpv.socket",
                                                           playlist, "pipewire", false);
    return following;
  }

  std::optional<SharedDatabase> database;
  std::vector<std::string> sharedEnvironment;
};

// The next track's format is in the shared database, at another rate than the streamed track
// that plays now: the device stays at the current track's rate until its end, and takes the
// next one's at the boundary.
TEST_F(SharedHintsTest, TheNextTracksFormatWaitsForTheBoundary) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  const auto now = track("Now", 44100, 16, 8);
  const auto next = lossyTrack(directory.path(), "Next", 96000);
  database->put(next, 96000, 24);
  const auto following = followSharing({server.urlOf(now), next});
  ProgramProcess& program = following->program;
  ASSERT_TRUE(program.waitForLine("[Next] Next prefetched from firebase", 20s))
      << testing::joinedLines(program.lines());
  ASSERT_TRUE(sinkRunsAt("test-sink-a", 44100));
  for (const std::uint32_t rate : ratesOver("test-sink-a", 5s)) {
    EXPECT_EQ(rate, 44100u) << "the current track's, until its end";
  }
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 96000)) << testing::joinedLines(program.lines());
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  EXPECT_TRUE(saidSomewhere(program, "[Cache] HINT \"Next\""))
      << testing::joinedLines(program.lines());
}

// A wrong format in the shared database (192 kHz for a 44.1 kHz track): it costs at most that
// track's first play, its own stream sets the device right, and nothing wrong is learnt or
// reported: the listener votes the rate its stream showed, alone (no depth of its own).
// Against the document of the earlier shape, one vote, that is a tie the higher keeps; a
// second listener's vote would publish the truth.
TEST_F(SharedHintsTest, AWrongSharedFormatCostsAtMostTheTracksFirstPlay) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  const auto opening = track("Opening", 48000, 16, 4);
  const auto wrong = lossyTrack(directory.path(), "Wronged", 44100);
  database->put(wrong, 192000, 24);
  const auto voted = [&] {
    return database->document(wrong).find(R"("044100-00")") != std::string::npos;
  };
  {
    const auto following = followSharing({server.urlOf(opening), wrong});
    ProgramProcess& program = following->program;
    ASSERT_TRUE(program.waitForLine("[Cache] STREAM \"Wronged\"", 20s))
        << testing::joinedLines(program.lines());
    EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100));
    EXPECT_TRUE(program.waitForLine("[Cache] SAVE \"Wronged\"", 20s));
    // Its report waits its turn behind the opening track's (a listener's reports are 11 s
    // apart).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!voted() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
    }
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0);
    // The rate alone, as mpv's decoder told it: no depth of its own to report.
    EXPECT_EQ(savedFormats(program).find("Wronged")->second, "44.1kHz (mpv)");
  }
  const std::string document = database->document(wrong);
  EXPECT_TRUE(voted()) << document;
  EXPECT_NE(document.find(R"("192000-24")"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("doubleValue": 192000)"), std::string::npos) << document;
  const auto again = followSharing({wrong});
  EXPECT_TRUE(again->program.waitForLine("[Cache] HIT \"Wronged\"", 20s))
      << testing::joinedLines(again->program.lines());
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100));
  again->program.sendSignal(SIGTERM);
  EXPECT_EQ(again->program.waitForExit(20s), 0);
}

}  // namespace
}  // namespace quorvane
