// The program on a PipeWire of the test's own (scripts/with-audio-session): the terminal
// commands and a run act on its default sink, checked from outside with pw-dump.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/mpris/mpris_track.hpp"
#include "core/history/switch_record_json.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/browser_process.hpp"
#include "fixtures/emulator_documents.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_file_server.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/temporary_directory.hpp"
#include "fixtures/web_player_page.hpp"
#include "integration/following_mpv.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::dumped;
using testing::dumpedFormatSetting;
using testing::FollowingMpvTest;
using testing::forcedRate;
using testing::makeDefault;
using testing::MpvProcess;
using testing::Playback;
using testing::ProgramProcess;
using testing::ProgramRun;
using testing::ProgramSession;
using testing::RealAudioProgramTest;
using testing::runProgram;
using testing::sinkRunsAt;

TEST_F(RealAudioProgramTest, StatusSetAndSetAutoActOnTheDefaultSink) {
  makeDefault("test-alsa-null");
  const Playback playing(directory.path() / "silence.wav", "test-alsa-null");
  const std::string device = "ALSA Null Sink (id ";

  const ProgramRun status = runProgram({"status"}, environment());
  ASSERT_EQ(status.status, 0) << status.errors;
  ASSERT_EQ(status.lines.size(), 4u);
  EXPECT_TRUE(status.lines[0].starts_with("Default output device: " + device)) << status.lines[0];
  EXPECT_EQ(status.lines[3], "Followed player: none (no MPRIS player plays)");

  const ProgramRun set = runProgram({"set", "96000", "24"}, environment());
  ASSERT_EQ(set.status, 0) << set.errors;
  ASSERT_EQ(set.lines.size(), 1u);
  EXPECT_TRUE(set.lines[0].starts_with("Output " + device)) << set.lines[0];
  EXPECT_TRUE(set.lines[0].ends_with(" set to 96000.0 Hz, 24 bit")) << set.lines[0];
  EXPECT_EQ(dumped("test-alsa-null").rate, 96000u);
  EXPECT_EQ(dumped("test-alsa-null").format, "S24LE");
  EXPECT_EQ(forcedRate(), 96000u);
  // The stock clock allows 48 kHz only, yet the card runs at whatever rate it takes.
  ASSERT_EQ(runProgram({"set", "44100"}, environment()).status, 0);
  EXPECT_TRUE(sinkRunsAt("test-alsa-null", 44100));

  const ProgramRun released = runProgram({"set", "auto"}, environment());
  ASSERT_EQ(released.status, 0) << released.errors;
  EXPECT_NE(released.lines.at(0).find("left to the system's own choice of rate"),
            std::string::npos);
  EXPECT_EQ(forcedRate(), 0u);
  EXPECT_EQ(dumpedFormatSetting("test-alsa-null"), "UNKNOWN") << "the sample format is put back";
}

// A loopback as the default sink, as an equaliser or a routing tool makes it: the card it
// feeds is the device, and the one switched.
TEST_F(RealAudioProgramTest, AVirtualDefaultSinkSwitchesTheCardItFeeds) {
  const testing::LoopbackSink loopback("test-loopback", "Test-Loopback", "test-alsa-null");
  makeDefault("test-loopback");
  const Playback playing(directory.path() / "silence.wav", "test-loopback");
  EXPECT_TRUE(sinkRunsAt("test-alsa-null", 48000));

  const ProgramRun status = runProgram({"status"}, environment());
  ASSERT_EQ(status.status, 0) << status.errors;
  EXPECT_TRUE(status.lines.at(0).starts_with("Default output device: ALSA Null Sink (id "))
      << status.lines.at(0);
  ASSERT_EQ(runProgram({"set", "96000", "24"}, environment()).status, 0);
  EXPECT_TRUE(sinkRunsAt("test-alsa-null", 96000));
  EXPECT_EQ(dumped("test-alsa-null").format, "S24LE");
}

TEST_F(RealAudioProgramTest, ARunFollowsTheRealDeviceAndReleasesItsRateAtTheEnd) {
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  const std::string first = program.lines().front();
  EXPECT_NE(first.find("audio on PipeWire (default output Test Sink A)"), std::string::npos)
      << first;
  EXPECT_NE(first.find("MPRIS players (none yet, waiting for one)"), std::string::npos) << first;
  EXPECT_EQ(first.find("demo"), std::string::npos) << first;

  ASSERT_EQ(runProgram({"set", "88200"}, environment()).status, 0);
  ASSERT_EQ(forcedRate(), 88200u);
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0) << program.errors();
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");
  EXPECT_EQ(forcedRate(), 0u);
}

// With sharing off, no listener is kept: a sign-in kept from when it was on is removed.
TEST_F(RealAudioProgramTest, WithSharingOffNoSignInIsKept) {
  const auto kept = session.stateHome() / "quorvane";
  std::filesystem::create_directories(kept);
  for (const char* name : {"firebase-sign-in.json", "firebase-emulator-listener.json"}) {
    std::ofstream(kept / name) << R"({"projectId":"p","listenerId":"u1"})";
  }
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  EXPECT_NE(program.lines().front().find("no shared database"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(kept / "firebase-sign-in.json"));
  EXPECT_FALSE(std::filesystem::exists(kept / "firebase-emulator-listener.json"));
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0) << program.errors();
}

// A record of what was changed lives only where no one else can plant or swap it: with the
// session's directory open to others, nothing is forced, by the run or by `set`, and both say
// why.
TEST_F(RealAudioProgramTest, WithoutAPrivateDirectoryNothingIsForced) {
  const auto shared = session.runtimeDirectory() / "quorvane";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  EXPECT_NE(program.errors().find("this run changes nothing on the output: no private directory"),
            std::string::npos)
      << program.errors();

  const ProgramRun set = runProgram({"set", "88200"}, environment());
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.errors.find("may be changed by other users); nothing was changed"),
            std::string::npos)
      << set.errors;
  EXPECT_EQ(forcedRate(), 0u);
  EXPECT_FALSE(std::filesystem::exists(shared / "forced-device.json"));
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0) << program.errors();
  std::filesystem::permissions(shared, std::filesystem::perms::owner_all);
}

/// The cache key of a local file as the player announces it.
std::string trackKeyOf(const std::filesystem::path& file) {
  return fileTrackKey(file.string());
}

TEST_F(FollowingMpvTest, KnownTracksSwitchTheSinkFromTheCache) {
  const std::string cache =
      "{\"" + trackKeyOf(morning) + R"(":{"sampleRate":44100,"bitDepth":16,"learnedAt":0},")" +
      trackKeyOf(evening) + R"(":{"sampleRate":96000,"bitDepth":24,"learnedAt":0}})";
  ASSERT_EQ(runProgram({"defaults", "write", "AudioFormatCache", "-data",
                        base64::encode(base64::Bytes(cache.begin(), cache.end()))},
                       environment())
                .status,
            0);
  EXPECT_EQ(playBothAndCount("[Cache] HIT"), 2u);
}

// Stopped by SIGTERM while it follows mpv on PipeWire over the session bus: the run ends in
// order, with nothing for a sanitizer to report (scripts/test runs this test again with the
// program built under ThreadSanitizer and under AddressSanitizer with LeakSanitizer).
TEST_F(FollowingMpvTest, StoppedWhileFollowingItEndsInOrder) {
  const auto following = follow({morning, evening});
  ProgramProcess& program = following->program;
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100)) << program.errors();
  ASSERT_TRUE(program.waitForLine("[Cache] FILE", 20s)) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(60s), 0) << program.errors();
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");
  EXPECT_EQ(program.errors().find("Sanitizer"), std::string::npos) << program.errors();
}

TEST_F(FollowingMpvTest, NewTracksSwitchTheSinkFromTheirFilesHeaders) {
  EXPECT_EQ(playBothAndCount("[Cache] FILE"), 2u);
}

// Tracks streamed over http, nothing learnt and no header to read: each is known from the
// format the player's stream takes with it, the sink reaches its rate, and the next time it
// plays it is a cache hit.
TEST_F(FollowingMpvTest, StreamedTracksAreKnownFromTheirStreamThenLearnt) {
  const Playback other = otherStream();
  const testing::HttpFileServer server(directory.path());
  // Albums of their own (no inference), long enough to be verified and learnt.
  const auto one = testing::makeTrack(directory.path(), {"Streamed", "Web", "Duo", 44100, 16, 5});
  const auto two = testing::makeTrack(directory.path(), {"Sent", "Other Web", "Duo", 96000, 24, 5});
  const auto following = follow({server.urlOf(one), server.urlOf(two), server.urlOf(one)});
  ProgramProcess& program = following->program;
  for (const std::uint32_t rate : {44100U, 96000U, 44100U}) {
    EXPECT_TRUE(sinkRunsAt("test-sink-a", rate)) << rate << program.errors();
  }
  EXPECT_TRUE(program.waitForLine(R"([Cache] HIT "Streamed")", 10s))
      << testing::joinedLines(program.lines());
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  EXPECT_EQ(program.countLines("[Cache] STREAM"), 2u);
}

std::string sharedDocumentIds(const std::string& host, const std::string& project) {
  std::vector<std::string> ids;
  for (const auto& document : testing::emulatorDocuments(host, project, "trackFormats")) {
    const std::string name = document.value("name", "");
    ids.push_back(name.substr(name.rfind('/') + 1));
  }
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (const auto& id : ids) {
    joined += (joined.empty() ? "" : " ") + id;
  }
  return joined;
}

/// The variables of a listener's `home` in the test's audio session, with `database`.
std::vector<std::string> homeEnvironment(const ProgramSession& home,
                                         const std::vector<std::string>& database) {
  auto environment = home.environment(
      {"PIPEWIRE_RUNTIME_DIR=" + std::string(std::getenv("PIPEWIRE_RUNTIME_DIR"))});
  environment.insert(environment.end(), database.begin(), database.end());
  return environment;
}

/// A listener in a new home, who has learnt nothing, plays a stream nothing knows and then
/// `track` from `music` (mpv, its playlist read over its socket): the track's shared format
/// is prefetched before it plays, said in a line that starts with `said`.
void expectANewcomerPrefetches(const std::filesystem::path& music, const testing::TestTrack& track,
                               const std::vector<std::string>& database, const std::string& said) {
  const ProgramSession newcomer;
  std::filesystem::create_directories(music);
  const auto mine = testing::makeTrack(music, track);
  const auto streamed = testing::makeTrack(music, {"Prelude", "Live", "Radio", 44100, 16, 3});
  const testing::HttpFileServer server(music);
  const auto socket = music / "newcomer.socket";
  const auto environment = homeEnvironment(newcomer, database);
  ASSERT_EQ(runProgram({"defaults", "write", "mpvSocketPath", socket.string()}, environment).status,
            0);
  ProgramProcess program({"--platform", "linux", "--headless"}, environment);
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  const MpvProcess mpv(socket, {server.urlOf(streamed), mine}, "pipewire", false);
  EXPECT_TRUE(program.waitForLine(said, 30s)) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(30s), 0) << program.errors();
}

// Two listeners, each in a home of their own, with the same tagged file at different paths,
// sharing one database (the emulator, under the repository's rules): the first learns the file's
// format and reports it (and learns an untagged file too, which it never sends); the second, who
// has learnt nothing, finds the tagged one there before it plays (the track before it is a stream
// nothing knows, which sets the next track's prefetch off).
TEST_F(FollowingMpvTest, ASecondListenerFindsWhatTheFirstReported) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the test starts
  const char* host = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (host == nullptr || *host == '\0') {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set: no shared database to share through";
  }
  const std::string project = "quorvane-two-homes-" + std::to_string(::getpid());
  const std::vector<std::string> database{std::string("FIRESTORE_EMULATOR_HOST=") + host,
                                          "QUORVANE_FIRESTORE_PROJECT=" + project};
  ASSERT_TRUE(testing::loadRepositoryRules(host, project)) << "the program runs under the rules";
  const auto firstHome = directory.path() / "ana" / "Music";
  const auto secondHome = directory.path() / "ben" / "Audio" / "Hours";
  std::filesystem::create_directories(firstHome);
  std::filesystem::create_directories(secondHome);
  const testing::TestTrack dusk{"Dusk", "Hours", "Quartet", 48000, 24, 5};
  const Playback other = otherStream();
  {
    const auto theirs = testing::makeTrack(firstHome, dusk);
    const auto untagged = testing::makeTrack(firstHome, {"Nameless", "", "", 96000, 24, 5});
    auto environment = this->environment();
    environment.insert(environment.end(), database.begin(), database.end());
    ProgramProcess first({"--platform", "linux", "--headless"}, environment);
    ASSERT_TRUE(first.waitForLine("Quorvane ", 20s)) << first.errors();
    EXPECT_NE(first.lines().front().find("shared database on the Firestore emulator"),
              std::string::npos);
    const MpvProcess mpv(directory.path() / "first.socket", {untagged, theirs}, "pipewire", false);
    EXPECT_TRUE(first.waitForLine("[Cache] SAVE \"Nameless\"", 30s)) << first.errors();
    EXPECT_TRUE(first.waitForLine("[Cache] SAVE \"Dusk\"", 30s)) << first.errors();
    first.sendSignal(SIGTERM);  // the report is answered before the program ends
    EXPECT_EQ(first.waitForExit(30s), 0) << first.errors();
  }
  const std::string shared = sharedDocumentIds(host, project);
  EXPECT_TRUE(shared.starts_with("tg-") && shared.find(' ') == std::string::npos)
      << "only the tagged track is shared: " << shared;

  expectANewcomerPrefetches(secondHome, dusk, database,
                            "[Next] Dusk prefetched from firebase, 24 bit, 48");
}

// Four listeners in four homes, one database (the emulator, under the repository's rules):
// three play the same tagged track, two as it is (96 kHz / 24 bit) and one a wrong copy
// (192 kHz, which would win a tie), reporting first. The published format follows the votes,
// the true one once two listeners hold it, and the fourth listener prefetches that.
TEST_F(FollowingMpvTest, TheFormatMostListenersHeardIsWhatANewListenerFinds) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the test starts
  const char* host = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (host == nullptr || *host == '\0') {
    GTEST_SKIP() << "FIRESTORE_EMULATOR_HOST is not set: no shared database to share through";
  }
  const std::string project = "quorvane-four-homes-" + std::to_string(::getpid());
  ASSERT_TRUE(testing::loadRepositoryRules(host, project)) << "the program runs under the rules";
  const std::vector<std::string> database{std::string("FIRESTORE_EMULATOR_HOST=") + host,
                                          "QUORVANE_FIRESTORE_PROJECT=" + project};
  const Playback other = otherStream();
  const auto published = [&] {
    const auto documents = testing::emulatorDocuments(host, project, "trackFormats");
    return documents.size() == 1 ? documents[0]["fields"] : nlohmann::json();
  };
  const struct {
    const char* home;
    std::uint32_t rate;
    double publishedRate;
    std::int64_t publishedVotes;
  } listeners[] = {
      {"wrong", 192000, 192000, 1},
      {"first", 96000, 192000, 1},  // a tie: the higher stays
      {"second", 96000, 96000, 2},
  };
  for (const auto& listener : listeners) {
    SCOPED_TRACE(listener.home);
    const ProgramSession home;
    const auto music = directory.path() / listener.home;
    std::filesystem::create_directories(music);
    const auto dusk = testing::makeTrack(music, {"Dusk", "Hours", "Quartet", listener.rate, 24, 5});
    ProgramProcess program({"--platform", "linux", "--headless"}, homeEnvironment(home, database));
    ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
    const MpvProcess mpv(music / "mpv.socket", {dusk}, "pipewire", false);
    EXPECT_TRUE(program.waitForLine("[Cache] SAVE \"Dusk\"", 30s)) << program.errors();
    program.sendSignal(SIGTERM);  // the report is answered before the program ends
    EXPECT_EQ(program.waitForExit(30s), 0) << program.errors();
    const auto fields = published();
    EXPECT_EQ(fields["sampleRate"]["doubleValue"], listener.publishedRate) << fields.dump();
    EXPECT_EQ(fields["reportCount"]["integerValue"], std::to_string(listener.publishedVotes));
  }

  expectANewcomerPrefetches(directory.path() / "newcomer",
                            {"Dusk", "Hours", "Quartet", 96000, 24, 5}, database,
                            "[Next] Dusk prefetched from firebase, 24 bit, 96.0 kHz");
}

/// mpv's playback status as its MPRIS interface answers it ("Playing", "Paused", ...).
std::string mprisPlaybackStatus() {
  const std::string reply = testing::outputOf(
      "dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.mpv "
      "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get "
      "string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null");
  const auto open = reply.find("string \"");
  if (open == std::string::npos) {
    return "";
  }
  const auto start = open + 8;
  return reply.substr(start, reply.find('"', start) - start);
}

// A player the user paused is never started: not when Quorvane starts beside it, not at a
// Next, not at a new file; the sink still takes each track's rate before it plays.
TEST_F(FollowingMpvTest, APausedPlayerStaysPausedAndTheSinkStillSwitches) {
  const Playback other = otherStream();
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  MpvProcess mpv(directory.path() / "mpv.socket", {evening, morning}, "pipewire");  // paused
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 96000)) << "started beside a paused player";
  EXPECT_TRUE(mpv.command(R"({"command": ["playlist-next"]})"));
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100)) << "paused, then Next";
  EXPECT_TRUE(mpv.command(R"({"command": ["loadfile", ")" + evening.string() + R"("]})"));
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 96000)) << "paused, then a new file";
  std::this_thread::sleep_for(1s);  // a resume would have come by now
  EXPECT_EQ(mprisPlaybackStatus(), "Paused") << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
}

// A card as the default on the stock clock (48 kHz allowed only), another stream open: every
// track reaches its rate, from its file's header on the first pass and from the cache on the
// second.
TEST_F(FollowingMpvTest, OnACardEveryTrackReachesItsRateOnBothPasses) {
  makeDefault("test-alsa-null");
  const Playback other = otherStream();
  EXPECT_TRUE(sinkRunsAt("test-alsa-null", 48000));
  // Long enough to be verified and learnt a few seconds in.
  const auto first = testing::makeTrack(directory.path(), {"First", "Cards", "Duo", 44100, 16, 5});
  const auto second =
      testing::makeTrack(directory.path(), {"Second", "Cards", "Duo", 96000, 24, 5});
  const auto following = follow({first, second, first, second});
  ProgramProcess& program = following->program;
  for (const std::uint32_t rate : {44100U, 96000U, 44100U, 96000U}) {
    EXPECT_TRUE(sinkRunsAt("test-alsa-null", rate)) << rate << program.errors();
    std::this_thread::sleep_for(2s);  // into the track, before the next change
  }
  ASSERT_TRUE(program.waitForLine("[Cache] HIT \"Second\"", 10s)) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  EXPECT_EQ(program.countLines("[Cache] FILE"), 2u);
  EXPECT_EQ(program.countLines("[Cache] HIT"), 2u);
}

// A browser mixes a page's sound in an audio process of its own, at the rate the sound server
// names as its default, whatever the track: its stream teaches nothing (nothing learnt, no
// format taken from it) and its verdict says the browser set the rate. A track known from
// elsewhere still switches the sink, and the verdict then says the browser's mix is resampled.
TEST_F(RealAudioProgramTest, ABrowsersOwnMixIsNeitherLearntNorCalledBitPerfect) {
  if (!testing::BrowserProcess::installed()) {
    GTEST_SKIP() << "chromium is not installed";
  }
  testing::makeTrack(directory.path(), {"Web One", "Site", "Page", 96000, 24, 6});
  testing::makeTrack(directory.path(), {"Web Two", "Site", "Page", 44100, 16, 6});
  MprisTrack known;
  known.title = "Web Two";
  known.artists = {"Site"};
  known.album = "Page";
  known.lengthMicroseconds = 6'000'000;
  const std::string cache = "{\"" + std::to_string(static_cast<std::int64_t>(*known.identity())) +
                            R"(":{"sampleRate":44100,"bitDepth":16,"learnedAt":0}})";
  ASSERT_EQ(runProgram({"defaults", "write", "AudioFormatCache", "-data",
                        base64::encode(base64::Bytes(cache.begin(), cache.end()))},
                       environment())
                .status,
            0);
  testing::writeWebPlayer(directory.path() / "player.html", {"Web One", "Web Two"});
  const testing::HttpFileServer server(directory.path());
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  {
    const testing::BrowserProcess browser(server.urlOf(directory.path() / "player.html"),
                                          directory.path() / "profile");
    EXPECT_TRUE(program.waitForLine("[Verdict] rate set by the player's own mixer (48 kHz)", 30s))
        << program.errors();
    EXPECT_TRUE(program.waitForLine(R"([Cache] HIT "Web Two")", 20s)) << program.errors();
    EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100)) << program.errors();
    EXPECT_TRUE(
        program.waitForLine("[Verdict] rate set by the player's own mixer (48 kHz); "
                            "resampled 48 \u2192 44.1 kHz",
                            10s))
        << program.errors();
  }
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  EXPECT_EQ(program.countLines("[Cache] STREAM"), 0u);
  EXPECT_EQ(program.countLines("[Cache] SAVE"), 0u);
}

/// Whether some line of `program` starts with `prefix` and holds each of `parts`.
bool hasLineWith(const ProgramProcess& program, const std::string& prefix,
                 const std::vector<std::string>& parts) {
  return std::any_of(program.lines().begin(), program.lines().end(), [&](const std::string& line) {
    return line.starts_with(prefix) &&
           std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
             return line.find(part) != std::string::npos;
           });
  });
}

// Tracks long enough to be verified: what was played is read from the file, the player's own
// stream and mpv, learnt, and known from the cache on the second pass.
TEST_F(FollowingMpvTest, TheFirstPassLearnsFromTheReadingsAndTheSecondHitsTheCache) {
  const auto dawn =
      testing::makeTrack(directory.path(), {"Dawn", "Hours", "Quartet", 96000, 24, 5});
  const auto dusk =
      testing::makeTrack(directory.path(), {"Dusk", "Hours", "Quartet", 48000, 24, 5});
  const auto socket = directory.path() / "mpv.socket";
  ASSERT_EQ(
      runProgram({"defaults", "write", "mpvSocketPath", socket.string()}, environment()).status, 0);
  const Playback other = otherStream();
  ProgramProcess program({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(program.waitForLine("Quorvane ", 20s)) << program.errors();
  const MpvProcess mpv(socket, {dawn, dusk, dawn}, "pipewire", /*paused=*/false);

  EXPECT_TRUE(program.waitForLine("[Cache] HIT", 30s)) << program.errors();
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 96000));
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);

  std::string lines;
  for (const auto& line : program.lines()) {
    lines += line + "\n";
  }
  EXPECT_EQ(program.countLines("[Cache] FILE"), 2u) << lines;
  EXPECT_EQ(program.countLines("[Cache] SAVE"), 2u) << lines;
  EXPECT_TRUE(hasLineWith(program, "[Detect] Timeline",
                          {"FILE:96kHz/24bit", "PipeWire:96kHz/32bit", "mpv:96kHz/32bit"}))
      << program.errors();
  EXPECT_TRUE(hasLineWith(program, "[Detect] FILE: 24bit/96.0kHz", {}));
  EXPECT_TRUE(hasLineWith(program, "[Detect] FILE: 24bit/48.0kHz", {}));
}

/// Waits for a line `text` among the lines after the first `seen`; how long it took after
/// the call, or none within `limit`.
std::optional<std::chrono::milliseconds> waitForLineAfter(ProgramProcess& program, std::size_t seen,
                                                          const std::string& text,
                                                          std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    const auto& lines = program.lines();
    if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, lines.size())),
                  lines.end(), text) != lines.end()) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    program.waitForLine("\x01", 5ms);  // reads what the program wrote meanwhile
  }
  return std::nullopt;
}

/// Runs a shell command of the test's, then waits for the program's verdict `text`: how
/// long the verdict took after the command had changed the graph.
std::optional<std::chrono::milliseconds> verdictAfter(ProgramProcess& program,
                                                      const std::string& command,
                                                      const std::string& text) {
  const std::size_t seen = program.lines().size();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return waitForLineAfter(program, seen, "[Verdict] " + text, 5000ms);
}

// The verdict on mpv's playback follows the graph: bit-perfect once the sink runs at the
// track's rate; another program's stream mixed in, the clock held elsewhere, the sink's
// volume turned down and back, each said as it happens. wpctl's 50 % is a gain of 0.125
// (its scale is cubic), which is what the samples undergo: -18.1 dB.
TEST_F(FollowingMpvTest, TheVerdictSaysWhatTouchesThePlayersMusic) {
  const auto track =
      testing::makeTrack(directory.path(), {"Long", "Verdicts", "Quartet", 96000, 24, 60});
  const auto following = follow({track});
  ProgramProcess& program = following->program;
  ASSERT_TRUE(sinkRunsAt("test-sink-a", 96000)) << program.errors();
  ASSERT_TRUE(waitForLineAfter(program, 0, "[Verdict] bit-perfect", 10000ms)) << program.errors();

  std::vector<double> delays;
  const auto measured = [&delays](std::optional<std::chrono::milliseconds> delay) {
    if (delay) {
      delays.push_back(static_cast<double>(delay->count()));
    }
    return delay.has_value();
  };
  {
    const std::size_t seen = program.lines().size();
    // The other stream lives through the clock's changes.
    const Playback other = Playback::looping(directory.path() / "silence.wav");
    EXPECT_TRUE(waitForLineAfter(program, seen, "[Verdict] mixed with 1 other stream", 10000ms));
    EXPECT_TRUE(measured(verdictAfter(program,
                                      "pw-metadata -n settings 0 clock.force-rate 48000 >/dev/null",
                                      "resampled 96 \u2192 48 kHz; mixed with 1 other stream")));
    EXPECT_TRUE(measured(verdictAfter(program,
                                      "pw-metadata -n settings 0 clock.force-rate 96000 >/dev/null",
                                      "mixed with 1 other stream")));
  }
  const std::string sink = std::to_string(dumped("test-sink-a").id);
  EXPECT_TRUE(waitForLineAfter(program, 0, "[Verdict] bit-perfect", 10000ms));
  // The terminal's status weighs the same player's playback.
  const ProgramRun status = runProgram({"status"}, environment());
  EXPECT_EQ(status.status, 0) << status.errors;
  EXPECT_EQ(
      std::vector(status.lines.begin() + std::min<std::ptrdiff_t>(3, std::ssize(status.lines)),
                  status.lines.end()),
      (std::vector<std::string>{"Followed player: org.mpris.MediaPlayer2.mpv",
                                "Playback: \u2713 bit-perfect"}));
  EXPECT_TRUE(measured(verdictAfter(program, "wpctl set-volume " + sink + " 0.5",
                                    "volume applied (\u221218.1 dB)")));
  EXPECT_TRUE(measured(verdictAfter(program, "wpctl set-volume " + sink + " 1.0", "bit-perfect")));
  EXPECT_TRUE(
      measured(verdictAfter(program, "wpctl set-mute " + sink + " 1", "volume applied (muted)")));
  EXPECT_TRUE(measured(verdictAfter(program, "wpctl set-mute " + sink + " 0", "bit-perfect")));

  // The figure is printed, not held to: a loaded machine must not fail the test on it.
  std::sort(delays.begin(), delays.end());
  std::printf("verdict after the graph's change: %s ms (each change, sorted)\n",
              ::testing::PrintToString(delays).c_str());
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
}

/// Waits for a line of the program that holds `text`; whether one came within `limit`.
bool waitForLineHolding(ProgramProcess& program, const std::string& text,
                        std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    const auto& lines = program.lines();
    if (std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
          return line.find(text) != std::string::npos;
        })) {
      return true;
    }
    program.waitForLine("\x01", 5ms);  // reads what the program wrote meanwhile
  }
  return false;
}

// A sink that takes 16-bit samples only: a 24-bit track loses its lowest bits on the way
// however the sink is switched, and the verdict says so.
TEST_F(FollowingMpvTest, ASixteenBitSinkReducesATwentyFourBitTrack) {
  makeDefault("test-alsa-s16");
  const auto track =
      testing::makeTrack(directory.path(), {"Deep", "Bits", "Quartet", 96000, 24, 30});
  const auto following = follow({track});
  ProgramProcess& program = following->program;
  std::string lines;
  EXPECT_TRUE(waitForLineHolding(program, "bit depth reduced 24 \u2192 16", 15000ms)) << [&] {
    for (const auto& line : program.lines()) {
      lines += line + "\n";
    }
    return lines + program.errors();
  }();
  // The verdict may come before the switch to the track's rate: the sink plays again after it.
  EXPECT_TRUE(sinkRunsAt("test-alsa-s16", 96000)) << program.errors();
  EXPECT_EQ(dumped("test-alsa-s16").format, "S16LE");
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
}

// The player plays into a loopback as the default; the card behind it is switched to the
// track's rate, and the verdict names what lies between.
TEST_F(FollowingMpvTest, ThroughALoopbackTheCardIsSwitchedAndTheVerdictNamesIt) {
  const testing::LoopbackSink loopback("test-loopback", "Test-Loopback", "test-alsa-null");
  makeDefault("test-loopback");
  const auto following = follow({evening});
  ProgramProcess& program = following->program;
  EXPECT_TRUE(sinkRunsAt("test-alsa-null", 96000)) << program.errors();
  EXPECT_TRUE(waitForLineHolding(program, "through Test-Loopback (loopback)", 10000ms))
      << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
}

// What a run forced is put back by the next start, before its first line, where the run
// was killed before it could do so itself.
TEST_F(FollowingMpvTest, TheNextStartPutsBackWhatAKilledRunForced) {
  makeDefault("test-alsa-null");
  const std::string original = dumpedFormatSetting("test-alsa-null");
  {
    const auto following = follow({evening});
    ASSERT_TRUE(sinkRunsAt("test-alsa-null", 96000)) << following->program.errors();
    EXPECT_EQ(dumped("test-alsa-null").format, "S24LE");
    following->program.sendSignal(SIGKILL);
    following->program.waitForExit(20s);
  }
  ASSERT_EQ(forcedRate(), 96000u) << "the killed run left the clock forced";
  ASSERT_NE(dumpedFormatSetting("test-alsa-null"), original);

  ProgramProcess next({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(next.waitForLine("Quorvane ", 20s)) << next.errors();
  EXPECT_EQ(forcedRate(), 0u);
  EXPECT_EQ(dumpedFormatSetting("test-alsa-null"), original);
  EXPECT_NE(next.errors().find("put back the output's sample format and rate"), std::string::npos)
      << next.errors();
  next.sendSignal(SIGTERM);
  EXPECT_EQ(next.waitForExit(20s), 0);
}

/// The clock forced as a user forces it, for as long as this object lives; released after.
class UsersForcedRate {
 public:
  explicit UsersForcedRate(std::uint32_t rate) { force(rate); }
  ~UsersForcedRate() { force(0); }
  UsersForcedRate(const UsersForcedRate&) = delete;
  UsersForcedRate& operator=(const UsersForcedRate&) = delete;

 private:
  static void force(std::uint32_t rate) {
    const std::string command =
        "pw-metadata -n settings 0 clock.force-rate " + std::to_string(rate) + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
};

// The user's own forced rate outlives every end of a run: a stop by SIGTERM, and a run
// killed outright, whose leftovers the next start puts back.
TEST_F(FollowingMpvTest, ARateTheUserForcedBeforeARunIsStillForcedAfterIt) {
  makeDefault("test-alsa-null");
  const Playback other = otherStream();
  const UsersForcedRate users(44100);
  ASSERT_TRUE(sinkRunsAt("test-alsa-null", 44100));
  {
    const auto following = follow({evening});
    ASSERT_TRUE(sinkRunsAt("test-alsa-null", 96000)) << following->program.errors();
    following->program.sendSignal(SIGTERM);
    EXPECT_EQ(following->program.waitForExit(20s), 0);
  }
  EXPECT_EQ(forcedRate(), 44100u) << "after SIGTERM";
  {
    const auto following = follow({evening});
    ASSERT_TRUE(sinkRunsAt("test-alsa-null", 96000)) << following->program.errors();
    following->program.sendSignal(SIGKILL);
    following->program.waitForExit(20s);
  }
  ASSERT_EQ(forcedRate(), 96000u) << "the killed run left its rate";
  ProgramProcess next({"--platform", "linux", "--headless"}, environment());
  ASSERT_TRUE(next.waitForLine("Quorvane ", 20s)) << next.errors();
  EXPECT_EQ(forcedRate(), 44100u) << "after kill -9 and the next start";
  next.sendSignal(SIGTERM);
  EXPECT_EQ(next.waitForExit(20s), 0);
  EXPECT_EQ(forcedRate(), 44100u);
}

/// Sets the sink's "audio.format" as a user does, with pw-cli; its exit status.
int setFormatAsTheUser(const std::string& sink, const std::string& format) {
  const std::string command = "pw-cli set-param " + std::to_string(dumped(sink).id) +
                              " Props '{ params = [ \"audio.format\" \"" + format +
                              "\" ] }' >/dev/null";
  return std::system(command.c_str());
}

// A run that forced nothing writes nothing at its end, and a format the user set on the sink
// during a run is theirs: it is not put back.
TEST_F(FollowingMpvTest, WhatTheUserSetIsLeftAsTheUserSetIt) {
  makeDefault("test-alsa-null");
  const std::string original = dumpedFormatSetting("test-alsa-null");
  {
    const UsersForcedRate users(44100);
    ProgramProcess idle({"--platform", "linux", "--headless"}, environment());
    ASSERT_TRUE(idle.waitForLine("Quorvane ", 20s)) << idle.errors();
    idle.sendSignal(SIGTERM);
    EXPECT_EQ(idle.waitForExit(20s), 0);
    EXPECT_EQ(forcedRate(), 44100u) << "a run that forced nothing";
  }

  const auto following = follow({evening});
  ASSERT_TRUE(sinkRunsAt("test-alsa-null", 96000)) << following->program.errors();
  ASSERT_EQ(dumped("test-alsa-null").format, "S24LE");
  ASSERT_EQ(setFormatAsTheUser("test-alsa-null", "S32LE"), 0);
  ASSERT_TRUE(
      testing::eventually([] { return dumpedFormatSetting("test-alsa-null") == "S32LE"; }, 5s));
  following->program.sendSignal(SIGTERM);
  EXPECT_EQ(following->program.waitForExit(20s), 0);
  EXPECT_EQ(dumpedFormatSetting("test-alsa-null"), "S32LE") << "the user's format stays";
  EXPECT_EQ(forcedRate(), 0u) << "the rate the run forced is let go";
  // Put back as the other tests expect the sink.
  EXPECT_EQ(setFormatAsTheUser("test-alsa-null", original), 0);
}

/// The records `quorvane history --json` prints in `environment`.
std::vector<SwitchRecord> historyRecords(const std::vector<std::string>& environment,
                                         std::string& errors) {
  const ProgramRun run = runProgram({"history", "--json"}, environment);
  errors = run.errors;
  std::vector<SwitchRecord> records;
  for (const auto& line : run.lines) {
    if (auto record = switchRecordFromJson(line)) {
      records.push_back(std::move(*record));
    }
  }
  EXPECT_EQ(records.size(), run.lines.size()) << "every line a record";
  return records;
}

// A sink of fixed format (the null sink, always float) takes each track's rate alone: tracks
// of the same rate need no switch, so the player is never paused for them.
TEST_F(FollowingMpvTest, TracksOfTheSameRateOnAFixedFormatSinkNeedNoSwitch) {
  const auto deeper =
      testing::makeTrack(directory.path(), {"Noon", "Daylight", "Quartet", 44100, 24, 3});
  const Playback other = otherStream();
  const auto following = follow({morning, deeper});
  ProgramProcess& program = following->program;
  ASSERT_TRUE(sinkRunsAt("test-sink-a", 44100)) << program.errors();
  ASSERT_TRUE(program.waitForLine("[Cache] ", 10s));
  EXPECT_TRUE(waitForLineHolding(program, "\"Noon\"", 10000ms)) << program.errors();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitForExit(20s), 0);
  std::string errors;
  const auto records = historyRecords(environment(), errors);
  ASSERT_EQ(records.size(), 2u) << errors;
  EXPECT_EQ(records[0].title, "Morning");
  EXPECT_EQ(records[1].title, "Noon");  // kept for its verdict, not switched for
  EXPECT_EQ(records[1].reason, SwitchReason::noSwitch);
  EXPECT_FALSE(records[1].silenceMs);
}

// A run following mpv keeps each switch with its figures; the terminal reads them back, and
// a history damaged afterwards loses only its damaged lines.
TEST_F(FollowingMpvTest, TheHistoryKeepsEachSwitchWithItsFigures) {
  EXPECT_EQ(playBothAndCount("[Cache] FILE"), 2u);
  std::string errors;
  const auto records = historyRecords(environment(), errors);
  ASSERT_EQ(records.size(), 2u) << errors;
  const double rates[] = {44100, 96000};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SwitchRecord& record = records[i];
    SCOPED_TRACE(record.title);
    EXPECT_EQ(record.reason, SwitchReason::fileHeader);
    EXPECT_EQ(record.to.sampleRate, rates[i]);
    EXPECT_FALSE(record.failure);
    ASSERT_TRUE(record.confirmationMs && record.silenceMs);
    EXPECT_GT(*record.confirmationMs, 0);
    EXPECT_LT(*record.confirmationMs, 5000);
    EXPECT_GE(*record.silenceMs, *record.confirmationMs) << "paused before, resumed after";
    EXPECT_LT(*record.silenceMs, 5000);
    std::printf("%s: confirmed after %.1f ms, silent for %.1f ms\n", record.title.c_str(),
                *record.confirmationMs, *record.silenceMs);
  }
  EXPECT_EQ(records[0].title, "Morning");
  EXPECT_EQ(records[1].from.sampleRate, 44100);

  const ProgramRun summary = runProgram({"history", "--summary"}, environment());
  ASSERT_EQ(summary.status, 0) << summary.errors;
  ASSERT_EQ(summary.lines.size(), 4u);
  EXPECT_EQ(summary.lines[0], "Switches: 2");
  EXPECT_TRUE(summary.lines[1].starts_with("Silence per switch: median ")) << summary.lines[1];
  EXPECT_TRUE(summary.lines[2].starts_with("Confirmation: median ")) << summary.lines[2];

  const auto file = session.stateHome() / "quorvane" / "switch-history.jsonl";
  const std::string kept = testing::readFile(file);
  const std::size_t firstEnd = kept.find('\n') + 1;
  testing::writeFile(file, kept.substr(0, firstEnd) + "{\"at\": garbage\n" + kept.substr(firstEnd) +
                               kept.substr(0, firstEnd / 2));
  EXPECT_EQ(historyRecords(environment(), errors), records);
  EXPECT_EQ(errors, "quorvane history: 2 damaged lines skipped\n");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

/// A tone of `seconds` made by sox with `options` as `name`.
std::filesystem::path tone(const std::filesystem::path& directory, const std::string& name,
                           const std::string& options, double seconds = 2) {
  auto path = directory / name;
  const std::string command = "sox -n " + options + " -c 2 '" + path.string() + "' synth " +
                              std::to_string(seconds) + " sine 440 vol 0.1 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// The user's files played in-app with mpv on the test PipeWire: each song's format chosen
// from its file before anything is cached, the sink switched to it before the song starts, a
// song that fails recovered from once and the queue played to its end.
TEST_F(RealAudioProgramTest, PlaysTheUsersFilesOnTheRealDevice) {
  const auto folder = directory.path() / "album";
  std::filesystem::create_directories(folder);
  tone(folder, "1 cd.flac", "-r 44100 -b 16");
  tone(folder, "2 hires.flac", "-r 96000 -b 24");
  const auto doomed = tone(folder, "3 doomed.flac", "-r 44100 -b 16");
  tone(folder, "4 studio.wav", "-r 48000 -b 16");
  tone(folder, "5 lossy.ogg", "-r 44100");
  std::ofstream(folder / "6 notes.flac") << "not audio";

  ProgramProcess program({"play", "--headless", folder.string()}, environment());
  ASSERT_TRUE(program.waitForLine("[PlaybackCoordinator] Playing track 1/5", 20s))
      << program.errors();
  std::filesystem::remove(doomed);  // gone by its turn: mpv cannot load it
  // The CD-quality song at its own rate, though the stock clock allows 48 kHz alone.
  EXPECT_TRUE(sinkRunsAt("test-sink-a", 44100)) << program.errors();
  // The hi-res song: the sink runs at its rate, and so does the in-app player's own stream
  // (nothing resampled on the way).
  EXPECT_TRUE(testing::eventually([] {
    const auto stream = dumped("quorvane");
    return stream.state == "running" && stream.rate == 96000 && dumped("test-sink-a").rate == 96000;
  })) << program.errors();
  EXPECT_EQ(program.waitForExit(60s), 0) << program.errors();

  std::string all;
  for (const auto& line : program.lines()) {
    all += line + "\n";
  }
  // Each song in turn (the failed one's recovery may start the next one twice).
  std::vector<std::string> started = program.linesStartingWith("[PlaybackCoordinator] Playing");
  started.erase(std::unique(started.begin(), started.end()), started.end());
  EXPECT_EQ(started,
            (std::vector<std::string>{"[PlaybackCoordinator] Playing track 1/5: 1 cd.flac",
                                      "[PlaybackCoordinator] Playing track 2/5: 2 hires.flac",
                                      "[PlaybackCoordinator] Playing track 3/5: 3 doomed.flac",
                                      "[PlaybackCoordinator] Playing track 4/5: 4 studio.wav",
                                      "[PlaybackCoordinator] Playing track 5/5: 5 lossy.ogg"}))
      << all;
  // The format of each from its file's header, before anything is cached; a lossy file's
  // rate.
  for (const auto& [song, format] :
       {std::pair{"1 cd.flac", "44100 Hz / 16-bit"}, std::pair{"2 hires.flac", "96000 Hz / 24-bit"},
        std::pair{"4 studio.wav", "48000 Hz / 16-bit"}}) {
    // (The song after the failed one may start twice.)
    EXPECT_GE(program.countLines("[PlaybackCoordinator] Using the file's own format for '" +
                                 std::string(song) + "': " + format),
              1u)
        << song << "\n"
        << all;
  }
  EXPECT_EQ(program.countLines("[TransitionEngine] Target format (from the file's header): "
                               "96000 Hz / 24-bit"),
            1u)
      << all;
  EXPECT_EQ(program.countLines("[PlaybackCoordinator] Using the file's own rate for '5 lossy.ogg': "
                               "44100 Hz / 16-bit"),
            1u)
      << all;
  EXPECT_EQ(program.countLines("[PlaybackCoordinator] Song: "), 0u) << "no variants hint";
  EXPECT_TRUE(hasLineWith(program, "[TransitionEngine] prepareToPlay failed", {"prepareFailed"}));
  EXPECT_NE(program.errors().find("skipped " + (folder / "6 notes.flac").string()),
            std::string::npos);
  EXPECT_EQ(program.lines().back(), "Quorvane stopped");
}

// What gives no song is named and skipped; with none left there is nothing to play.
TEST_F(RealAudioProgramTest, NothingToPlayIsAFailure) {
  std::ofstream(directory.path() / "notes.flac") << "not audio";
  const ProgramRun run =
      runProgram({"play", "--headless", (directory.path() / "notes.flac").string(),
                  (directory.path() / "gone.flac").string()},
                 environment());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("skipped " + (directory.path() / "gone.flac").string() +
                            ": no such file or folder"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("not an audio file that can be read"), std::string::npos);
  EXPECT_NE(run.errors.find("quorvane: nothing to play"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
