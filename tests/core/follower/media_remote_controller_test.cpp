#include "core/follower/media_remote_controller.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_log_store.hpp"
#include "core/formats/track_format.hpp"
#include "core/formats/track_key.hpp"
#include "fixtures/fake_audio_file_reader.hpp"
#include "fixtures/fake_music_app.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/follower_fixture.hpp"
#include "fixtures/joined_lines.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// Counts how often the detection opens the log.
class CountingLogStore final : public LogStore {
 public:
  std::unique_ptr<Session> openLocal() override {
    ++opens;
    return inner.openLocal();
  }
  InMemoryLogStore inner;
  int opens = 0;
};

UserInfo trackInfo(std::int64_t id, const std::string& title, const std::string& album,
                   const std::string& artist, const std::string& state = "Playing") {
  return {{"PersistentID", id},
          {"Name", title},
          {"Album", album},
          {"Artist", artist},
          {"Player State", state}};
}

UserInfo playerState(const std::string& state) {
  return {{"Player State", state}};
}

class FollowerTest : public testing::FollowerFixture {
 protected:
  void SetUp() override {
    startAudio(100ms);
    follower = makeFollower(music, logStore);
  }

  /// Delivers a notification and runs what it set off now.
  void notify(const std::optional<UserInfo>& info) {
    music->post(info);
    scheduler.runUntilIdle();
  }
  void notifyTrack(std::int64_t id, const std::string& title, const std::string& album = "Album",
                   const std::string& artist = "Artist") {
    notify(trackInfo(id, title, album, artist));
  }
  void writeDecoderLine(double rate, int depth) {
    logStore->inner.append("com.apple.coremedia", "Music",
                           StoredLogEntry{true, scheduler.now(),
                                          "fpfs_ReportAudioPlaybackThroughFigLog: [SampleRate " +
                                              std::to_string(static_cast<int>(rate)) +
                                              "] [BitDepth " + std::to_string(depth) + "]"});
  }
  std::vector<std::string> cacheLines() const { return console->linesStartingWith("[Cache] "); }
  /// A new player and follower, the device at 44.1 kHz/16 bit: a case of its own in a table.
  void startOverAtCdQuality() {
    follower =
        makeFollower(music = std::make_shared<testing::FakeMusicApp>(scheduler.main()), logStore);
    hardware->changeNominalRateElsewhere(device, 44100);
    hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 16));
  }

  std::shared_ptr<testing::FakeMusicApp> music =
      std::make_shared<testing::FakeMusicApp>(scheduler.main());
  std::shared_ptr<CountingLogStore> logStore = std::make_shared<CountingLogStore>();
};

// --- Intake -----------------------------------------------------------------------------

TEST_F(FollowerTest, ReadsTheTrackFromTheNotification) {
  const struct {
    const char* name = nullptr;
    UserInfo info;
    std::optional<std::string> id;
  } cases[] = {
      {"persistentId", {{"PersistentID", std::int64_t{1234}}, {"Name", std::string("A")}}, "1234"},
      {"storeIdPreferred",
       {{"PersistentID", std::int64_t{1234}},
        {"Store Persistent ID", std::int64_t{99}},
        {"Name", std::string("B")}},
       "99"},
      {"negative", {{"PersistentID", std::int64_t{-5}}, {"Name", std::string("C")}}, "-5"},
      {"textIdIsMissing",
       {{"PersistentID", std::string("77")},
        {"Name", std::string("D")},
        {"Artist", OtherUserInfoValue{"number"}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notify(c.info);
    ASSERT_TRUE(follower->currentTrack().value());
    EXPECT_EQ(follower->currentTrack().value()->id, c.id);
  }
  EXPECT_EQ(follower->currentTrack().value()->artist, std::nullopt);
}

TEST_F(FollowerTest, AcceptsOnlyRealChanges) {
  notifyTrack(1, "First");
  EXPECT_EQ(follower->previousTrack().value(), std::nullopt);
  const auto first = follower->currentTrack().value();

  notify(trackInfo(2, "Loading\u2026", "Album", "Artist"));
  notify(trackInfo(2, "Connecting\u2026", "Album", "Artist"));
  notifyTrack(1, "First");                                    // a repeat
  notify(UserInfo{{"Player State", std::string("Paused")}});  // no key
  notify(std::nullopt);                                       // no user info
  EXPECT_EQ(follower->currentTrack().value(), first);
  EXPECT_EQ(follower->previousTrack().value(), std::nullopt);
  EXPECT_EQ(cacheLines().size(), 1u);

  notifyTrack(2, "First");  // same title, another id
  EXPECT_EQ(follower->currentTrack().value()->id, "2");
  EXPECT_EQ(follower->previousTrack().value(), first);
}

// A player that tells a track's tags again (a late album, a corrected title) still plays the
// same track: no second switch, no second pause, and its detection runs on.
TEST_F(FollowerTest, NewTagsOfTheSameTrackAreNoChange) {
  cache->storeFormat("7", 96000, 24);
  notifyTrack(7, "Song", "");
  notifyTrack(7, "Song", "Album");
  EXPECT_EQ(cacheLines().size(), 1u);
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 1);
  EXPECT_EQ(follower->currentTrack().value()->album, "Album");
  EXPECT_EQ(follower->previousTrack().value(), std::nullopt);
  scheduler.advance(3s);
  EXPECT_EQ(logStore->opens, 1);
}

// --- Switching at a change --------------------------------------------------------------

TEST_F(FollowerTest, ACachedFormatTheDeviceHasIsSeamless) {
  hardware->changeNominalRateElsewhere(device, 96000);
  hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(95999.5, 24));
  cache->storeFormat("7", 96000, 24);
  notifyTrack(7, "Song");
  EXPECT_EQ(cacheLines(), std::vector<std::string>{"[Cache] HIT \"Song\" [7] - 24bit/96.0kHz"});
  EXPECT_TRUE(music->scriptsRun().empty());
  ASSERT_TRUE(follower->detectedFormat().value());
  EXPECT_EQ(follower->detectedFormat().value()->source, "Seamless");
  EXPECT_EQ(follower->detectedFormat().value()->priority, 1);

  scheduler.advance(2999ms);
  EXPECT_EQ(logStore->opens, 0);
  scheduler.advance(1ms);
  EXPECT_EQ(logStore->opens, 1);
}

TEST_F(FollowerTest, ACachedFormatPausesSwitchesAndResumes) {
  cache->storeFormat("7", 96000, 24);
  scheduler.runUntilIdle();  // the cache's write behind
  music->post(trackInfo(7, "Song", "Album", "Artist"));
  scheduler.runUntilIdle();  // the notification handler, and the pause off the main executor
  EXPECT_EQ(music->scriptsRun(),
            std::vector<std::string>{std::string(MusicScripts::kPauseAndRewind)});
  EXPECT_EQ(follower->detectedFormat().value()->source, "Cache");

  scheduler.advance(1199ms);  // a depth change settles for 1.2 s at high rates
  EXPECT_EQ(music->timesRun(MusicScripts::kResume), 0);
  scheduler.advance(1ms);
  EXPECT_EQ(music->scriptsRun(),
            (std::vector<std::string>{std::string(MusicScripts::kPauseAndRewind),
                                      std::string(MusicScripts::kResume)}));
  EXPECT_EQ(deviceFormat().mSampleRate, 96000);
  EXPECT_EQ(deviceFormat().mBitsPerChannel, 24u);
}

// A player the user paused or stopped is never started: its device is switched all the same.
TEST_F(FollowerTest, APausedPlayerStaysPausedAndItsDeviceStillSwitches) {
  const struct {
    const char* name = nullptr;
    std::vector<UserInfo> notifications;
  } cases[] = {
      {"started beside a paused player", {trackInfo(11, "Paused", "A", "B", "Paused")}},
      {"paused, then next",
       {trackInfo(12, "Before", "A", "B"), playerState("Paused"),
        trackInfo(13, "Next", "A", "B", "Paused")}},
      {"stopped, then a new file",
       {trackInfo(14, "Before", "A", "B"), playerState("Stopped"),
        trackInfo(15, "Opened", "C", "D", "Stopped")}},
  };
  // The tracks before play at the device's format; the paused ones need a switch.
  for (const char* before : {"12", "14"}) {
    cache->storeFormat(before, 44100, 16);
  }
  for (const char* paused : {"11", "13", "15"}) {
    cache->storeFormat(paused, 96000, 24);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOverAtCdQuality();
    for (const auto& info : c.notifications) {
      notify(info);
    }
    scheduler.advance(5s);
    EXPECT_TRUE(music->scriptsRun().empty()) << "no pause, no rewind, no play";
    EXPECT_EQ(deviceFormat().mSampleRate, 96000);
  }
}

// The user who plays (or plays and pauses) the player while it is held for a switch has
// taken it over: the switch's end leaves it as the user left it.
TEST_F(FollowerTest, AUserWhoTakesThePlayerOverDuringASwitchKeepsIt) {
  const struct {
    const char* name = nullptr;
    std::vector<std::string> statesDuringTheSwitch;
    int resumes;
  } cases[] = {
      {"left alone", {"Paused"}, 1},
      {"played", {"Paused", "Playing"}, 0},
      {"played and paused", {"Paused", "Playing", "Paused"}, 0},
  };
  std::int64_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOverAtCdQuality();
    cache->storeFormat(std::to_string(++id), 96000, 24);
    notifyTrack(id, c.name);
    ASSERT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 1);
    for (const auto& state : c.statesDuringTheSwitch) {
      notify(playerState(state));
    }
    scheduler.advance(5s);
    EXPECT_EQ(music->timesRun(MusicScripts::kResume), c.resumes);
    EXPECT_EQ(deviceFormat().mSampleRate, 96000);
  }
}

// A change that comes while an earlier switch holds the player pauses it again; only the
// later switch resumes it, once its own format is set.
TEST_F(FollowerTest, OnlyTheLastOfOverlappingSwitchesResumes) {
  hardware->setRateConfirmation(device, RateConfirmation::after(2s));
  cache->storeFormat("31", 96000, 16);
  cache->storeFormat("32", 48000, 16);
  scheduler.runUntilIdle();
  notifyTrack(31, "First");
  notify(playerState("Paused"));
  scheduler.advance(500ms);
  notify(trackInfo(32, "Second", "Album", "Artist", "Paused"));  // Next, pressed meanwhile
  scheduler.advance(10s);
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 2);
  EXPECT_EQ(music->timesRun(MusicScripts::kResume), 1);
  EXPECT_EQ(deviceFormat().mSampleRate, 48000);
}

using testing::FakeAudioFileReader;

// A track that is a local lossless file is known at once from its header: switched before
// it plays, as a cached one is, and still verified and learnt from the readings. The header
// outranks a cached format that it contradicts.
TEST_F(FollowerTest, ALocalLosslessFileIsKnownAtOnceFromItsHeader) {
  auto reader = std::make_shared<FakeAudioFileReader>();
  reader->files["/music/hires.flac"] = AudioFileInfo{96000, 24, "FLAC", true, 60s, "", "", ""};
  reader->files["/music/lossy.ogg"] = AudioFileInfo{48000, 0, "Vorbis", false, 60s, "", "", ""};
  reader->files["/music/guessed.flac"] = reader->files["/music/hires.flac"];
  reader->files["/music/known.flac"] = reader->files["/music/hires.flac"];
  reader->main = &scheduler.main();
  // A guess (prepared for the next track, or from its album) that the header contradicts, and
  // a format learnt before that it confirms.
  cache->storeFormat("24", 44100, 16);
  cache->storeFormat("25", 96000, 24);
  follower.reset();  // the fake player has one observer: the set-up's follower goes first
  follower =
      MediaRemoteController::create({music, scheduler, cache, firebase, logStore, console, reader});
  follower->setSampleRateController(controller);

  const struct {
    std::int64_t id;
    const char* title;
    const char* location;
    std::string line;
  } cases[] = {
      {21, "Hires", "/music/hires.flac", R"([Cache] FILE "Hires" [21] - 24bit/96.0kHz)"},
      {22, "Lossy", "/music/lossy.ogg", R"([Cache] MISS "Lossy" [22])"},         // no depth to give
      {23, "Missing", "/music/missing.flac", R"([Cache] MISS "Missing" [23])"},  // unreadable
      {24, "Guessed", "/music/guessed.flac", R"([Cache] FILE "Guessed" [24] - 24bit/96.0kHz)"},
      {25, "Known", "/music/known.flac", R"([Cache] HIT "Known" [25] - 24bit/96.0kHz)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    UserInfo info = trackInfo(c.id, c.title, std::string("Album ") + c.title, "Artist");
    info.emplace("Location", std::string(c.location));
    notify(info);
    EXPECT_EQ(cacheLines().back(), c.line);
    scheduler.advance(1s);
  }
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 1);
  EXPECT_EQ(music->timesRun(MusicScripts::kResume), 1);
  EXPECT_EQ(deviceFormat().mSampleRate, 96000);
  EXPECT_EQ(deviceFormat().mBitsPerChannel, 24u);
  EXPECT_FALSE(cache->getFormat("21"));  // learnt from the readings, not from the header
  EXPECT_EQ(reader->readsOnMain, 0) << "a header is read off the main executor";
}

// The header read again as a reading verifies the track: a guess it disproves is replaced at
// once, though the guess was of a higher format (a lower one from decoders must recur first).
TEST_F(FollowerTest, TheFilesHeaderReplacesAGuessAtOnce) {
  auto reader = std::make_shared<FakeAudioFileReader>();
  reader->files["/music/album/2.flac"] = AudioFileInfo{96000, 24, "FLAC", true, 60s, "", "", ""};
  follower.reset();
  follower =
      MediaRemoteController::create({music, scheduler, cache, firebase, logStore, console, reader});
  follower->setSampleRateController(controller);
  cache->storeFormat("31", 192000, 24);  // prepared from the track before on the album

  UserInfo info = trackInfo(31, "Second", "Album", "Artist");
  info.emplace("Location", std::string("/music/album/2.flac"));
  notify(info);
  scheduler.advance(4s);
  EXPECT_EQ(cacheLines(),
            (std::vector<std::string>{R"([Cache] FILE "Second" [31] - 24bit/96.0kHz)",
                                      R"([Cache] SAVE "Second" [31] - 24bit/96.0kHz (FILE))"}));
  EXPECT_EQ(cache->getFormat("31"), (AudioFormatCache::Format{96000, 24}));
}

TEST_F(FollowerTest, PlaybackResumesWhateverTheHardwareDoes) {
  const struct {
    const char* name = nullptr;
    std::function<void()> fault;
  } cases[] = {
      {"refused",
       [this] {
         hardware->failCalls(HalCall::set, kAudioDevicePropertyNominalSampleRate, -50);
         hardware->failCalls(HalCall::set, kAudioStreamPropertyPhysicalFormat, -50);
       }},
      {"silent", [this] { hardware->setRateConfirmation(device, RateConfirmation::never()); }},
      {"noController", [this] { follower->setSampleRateController(nullptr); }},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hardware->clearFailures();
    hardware->setRateConfirmation(device, RateConfirmation::after(100ms));
    follower->setSampleRateController(controller);
    hardware->changeNominalRateElsewhere(device, 44100);
    hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 16));
    c.fault();
    ++id;
    cache->storeFormat(std::to_string(id), 192000, 24);
    notifyTrack(id, c.name);
    scheduler.advance(5s);
    const auto scripts = music->scriptsRun();
    ASSERT_GE(scripts.size(), 2u);
    EXPECT_EQ(scripts[scripts.size() - 2], MusicScripts::kPauseAndRewind);
    EXPECT_EQ(scripts.back(), MusicScripts::kResume);
  }
}

TEST_F(FollowerTest, InfersTheFormatFromTheTrackBeforeOnTheSameAlbum) {
  const struct {
    const char* name = nullptr;
    std::string album;
    std::string artist;
    bool inferred;
  } cases[] = {
      {"sameAlbumAndArtist", "Album", "Artist", true},
      {"noArtist", "Album", "", true},
      {"otherArtist", "Album", "Someone Else", false},
      {"albumInOtherCase", "ALBUM", "Artist", false},
      {"noAlbum", "", "Artist", false},
  };
  std::int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outgoingKey = std::to_string(++id);
    cache->storeFormat(outgoingKey, 44100, 16);
    notifyTrack(id, "Before");
    const std::string key = std::to_string(++id);
    notifyTrack(id, "After", c.album, c.artist);
    EXPECT_EQ(cache->getFormat(key).has_value(), c.inferred);
    const std::string expected =
        c.inferred ? "[Cache] INFER \"After\" [" + key + "] (same album) - 16bit/44.1kHz"
                   : "[Cache] MISS \"After\" [" + key + "]";
    EXPECT_EQ(cacheLines().back(), expected);
    if (c.inferred) {
      EXPECT_EQ(follower->detectedFormat().value()->source, "Same Album");
    }
    scheduler.advance(1s);
  }
}

// --- The player's stream at a track nothing knows ---------------------------------------

/// The player's stream as the graph saw it: its format changes, dated, and the format it
/// stands at when asked.
class FakePlayerStream final : public PlaybackReadingSource {
 public:
  explicit FakePlayerStream(ManualScheduler& scheduler) : scheduler_(scheduler) {}
  std::vector<PlaybackReading> readings(const std::optional<std::string>& /*location*/,
                                        std::chrono::system_clock::time_point since,
                                        std::chrono::system_clock::time_point until) override {
    std::vector<PlaybackReading> found;
    for (const PlaybackReading& change : changes) {
      if (change.date >= since && change.date <= until && change.date <= scheduler_.now()) {
        found.push_back(change);
      }
    }
    if (standingRate != 0) {
      found.push_back(
          {.date = until, .sampleRate = standingRate, .source = "PipeWire", .standing = true});
    }
    return found;
  }
  /// The stream takes `rate` (as floats, with no depth) at `date`.
  void changesTo(double rate, std::chrono::system_clock::time_point date) {
    changes.push_back({.date = date, .sampleRate = rate, .source = "PipeWire"});
  }

  std::vector<PlaybackReading> changes;
  double standingRate = 0;

 private:
  ManualScheduler& scheduler_;
};

class FollowerStreamTest : public FollowerTest {
 protected:
  void SetUp() override {
    FollowerTest::SetUp();
    startOver();
  }
  /// A new player and a follower that sees its stream, the device at 44.1 kHz/16 bit.
  void startOver() {
    stream->changes.clear();
    stream->standingRate = 0;
    cache->forgetFormat("50");  // what a case before learnt of its track
    follower.reset();           // the fake player has one observer
    music = std::make_shared<testing::FakeMusicApp>(scheduler.main());
    follower = MediaRemoteController::create({.musicApp = music,
                                              .scheduler = scheduler,
                                              .formatCache = cache,
                                              .firebaseService = firebase,
                                              .logStore = logStore,
                                              .console = console,
                                              .fileReader = files,
                                              .playerStream = stream,
                                              .verdict = verdicts});
    follower->setSampleRateController(controller);
    hardware->changeNominalRateElsewhere(device, 44100);
    hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 16));
  }
  /// Hears the track at `heard`, having let the time run to it.
  void hearTrackAt(std::chrono::system_clock::time_point heard, std::int64_t id = 50,
                   const std::string& state = "Playing") {
    scheduler.advance(heard - scheduler.now());
    music->post(trackInfo(id, "Streamed", "Album " + std::to_string(id), "Artist", state));
  }
  /// Hears the local file `location` as the track `id`, now.
  void hearFile(std::int64_t id, const std::string& location) {
    UserInfo info = trackInfo(id, "File " + std::to_string(id), "Album " + location, "Artist");
    info.emplace("Location", location);
    music->post(info);
  }
  [[nodiscard]] double deviceRate() const { return deviceFormat().mSampleRate; }

  std::shared_ptr<FakePlayerStream> stream = std::make_shared<FakePlayerStream>(scheduler);
  std::shared_ptr<testing::FakeAudioFileReader> files =
      std::make_shared<testing::FakeAudioFileReader>();
  std::shared_ptr<testing::FakePlaybackVerdicts> verdicts =
      std::make_shared<testing::FakePlaybackVerdicts>();
};

// A wrong format in the shared database (anyone may write there) costs at most that track's
// first play: the stream that changes with the track replaces it at once, what is learnt is
// what the stream showed, and nothing wrong is reported.
TEST_F(FollowerStreamTest, AWrongSharedFormatGivesWayToTheTracksOwnStream) {
  firebase->hints()->put("50", {192000, 24});
  const auto heard = scheduler.now() + 1s;
  stream->changesTo(44100, heard + 150ms);
  hearTrackAt(heard);
  scheduler.advance(100ms);
  EXPECT_EQ(cacheLines().back(), "[Cache] HINT \"Streamed\" [50] - 24bit/192.0kHz (shared)");
  scheduler.advance(2s);
  EXPECT_EQ(cacheLines().back(), "[Cache] STREAM \"Streamed\" [50] - 44.1kHz");
  EXPECT_EQ(deviceRate(), 44100);
  scheduler.advance(2s);  // the detection, from the stream's change
  EXPECT_EQ(cache->getFormat("50"), (AudioFormatCache::Format{44100, 0}));
  EXPECT_FALSE(firebase->hints()->get("50"));
  scheduler.advance(FirebaseFormatService::kReportInterval);
  const auto reported = database->document("trackFormats", "50");
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->at("counts"), DocumentValue(DocumentCounts{{"044100-00", 1}}))
      << "the rate the stream showed, alone; never the wrong shared format";

  hearTrackAt(scheduler.now() + 1min, 51);
  hearTrackAt(scheduler.now() + 1min, 50);
  scheduler.advance(100ms);
  EXPECT_EQ(cacheLines().back(), "[Cache] HIT \"Streamed\" [50] - 44.1kHz");
}

// The next track's format, prepared while the current one plays, never takes the device from
// the current track's: it waits for the boundary while the current track is known, and moves
// the device early only once nothing can tell the current one's.
TEST_F(FollowerStreamTest, ThePreparedNextTrackWaitsForTheCurrentOne) {
  database->putDocument("trackFormats", "77",
                        TrackFormat{88200, 24, scheduler.now(), 3}.toFields());
  music->answerNextTrack(NextTrackInfo{"77", "77", "Next", "Other", "Band"});
  const struct {
    const char* name = nullptr;
    bool streamChanges = false;
    double rate = 0;  // the device's, a while after the change
  } cases[] = {
      {"the current track shows its rate", true, 96000},
      {"nothing tells the current track's", false, 88200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    music->answerNextTrack(NextTrackInfo{"77", "77", "Next", "Other", "Band"});
    const auto heard = scheduler.now() + 1s;
    if (c.streamChanges) {
      stream->changesTo(96000, heard + 200ms);
    }
    hearTrackAt(heard);
    scheduler.advance(150ms);
    EXPECT_EQ(deviceRate(), 44100) << "not while the current track is watched";
    scheduler.advance(3s);
    EXPECT_EQ(deviceRate(), c.rate);
    scheduler.advance(1min);
  }
}

// A player that puts every track out at one rate of its own (mpv told --audio-samplerate):
// the device follows its stream, one resampling rather than two, the verdict is told the
// track's rate (so it can say who resampled), and a player back at the track's rate is
// followed there again.
TEST_F(FollowerStreamTest, APlayerThatResamplesItselfIsFollowedAtItsOwnRate) {
  files->files["/m/hires.flac"] = AudioFileInfo{96000, 24, "FLAC", true, 60s, "", "", ""};
  files->files["/m/cd.flac"] = AudioFileInfo{44100, 24, "FLAC", true, 60s, "", "", ""};
  stream->standingRate = 48000;
  hearFile(60, "/m/hires.flac");
  scheduler.advance(2s);
  EXPECT_EQ(deviceRate(), 96000);  // the track's own, as its header says
  scheduler.advance(2s);           // its stream stays at the player's rate
  EXPECT_EQ(console->linesStartingWith("[Cache] OWN RATE "),
            std::vector<std::string>{
                "[Cache] OWN RATE \"File 60\" [60] - the player puts out 48.0kHz itself, not the "
                "track's 96.0kHz: the device follows it"});
  scheduler.advance(2s);
  EXPECT_EQ(deviceRate(), 48000);
  EXPECT_EQ(verdicts->trackFormats.back(), (std::pair<double, std::uint32_t>{96000, 24}));

  const int pauses = music->timesRun(MusicScripts::kPauseAndRewind);
  hearFile(61, "/m/cd.flac");
  scheduler.advance(2s);
  EXPECT_EQ(deviceRate(), 48000) << "the player's own rate: no switch";
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), pauses)
      << testing::joinedLines(cacheLines());
  EXPECT_EQ(verdicts->trackFormats.back(), (std::pair<double, std::uint32_t>{44100, 24}));

  stream->standingRate = 44100;  // the player no longer resamples
  hearFile(62, "/m/hires.flac");
  stream->standingRate = 96000;
  scheduler.advance(6s);
  EXPECT_EQ(deviceRate(), 96000);
}

// A short track's stream check comes as the player already opens the next track's stream (a
// player that plays gaplessly opens it before the next track is told): a stream that changed
// after the track's start is not the track's, and tells nothing of the player's own rate.
TEST_F(FollowerStreamTest, TheNextTracksStreamIsNoOwnRateOfTheCurrentOne) {
  files->files["/m/hires.flac"] = AudioFileInfo{96000, 24, "FLAC", true, 3s, "", "", ""};
  hearFile(63, "/m/hires.flac");
  scheduler.advance(2500ms);
  stream->changesTo(48000, scheduler.now());  // the next track's stream, at its own rate
  stream->standingRate = 48000;
  scheduler.advance(4s);
  EXPECT_TRUE(console->linesStartingWith("[Cache] OWN RATE ").empty())
      << testing::joinedLines(cacheLines());
  EXPECT_EQ(deviceRate(), 96000);
}

// A followed local file's header is read once per track, for the decision, the detection and
// the verdict together.
TEST_F(FollowerStreamTest, AFilesHeaderIsReadOncePerTrack) {
  files->files["/m/hires.flac"] = AudioFileInfo{96000, 24, "FLAC", true, 60s, "", "", ""};
  hearFile(70, "/m/hires.flac");
  scheduler.advance(5s);  // decided, detected and learnt, the verdict told
  EXPECT_EQ(cacheLines().back(), "[Cache] SAVE \"File 70\" [70] - 24bit/96.0kHz (FILE)");
  EXPECT_EQ(verdicts->trackFormats.back(), (std::pair<double, std::uint32_t>{96000, 24}));
  EXPECT_EQ(files->reads, 1);
}

// A track with no cache entry, no header and no album before it takes the format its player's
// stream changed to with it: at once, paused at its start like any switch, the rate alone.
// The stream is watched until it changes for the track or the track has played a second
// without a change; a player that waits to play (started paused) is waited for.
TEST_F(FollowerStreamTest, AStreamThatChangesWithTheTrackGivesItsRate) {
  using Time = std::chrono::system_clock::time_point;
  const struct {
    const char* name = nullptr;
    std::function<void(Time heard)> stream;
    const char* line;                        // the line after the MISS; empty: none
    double rate = 0;                         // the device's rate at the end
    Duration playsAfter = Duration::zero();  // heard paused, played this much later
  } cases[] = {
      {"changedAfterTheChangeWasHeard",
       [&](Time heard) { stream->changesTo(96000, heard + 100ms); },
       "[Cache] STREAM \"Streamed\" [50] - 96.0kHz", 96000},
      {"changedWhileTheTagsSettled", [&](Time heard) { stream->changesTo(88200, heard - 300ms); },
       "[Cache] STREAM \"Streamed\" [50] - 88.2kHz", 88200},
      {"changedLateAtANaturalChange", [&](Time heard) { stream->changesTo(96000, heard + 700ms); },
       "[Cache] STREAM \"Streamed\" [50] - 96.0kHz", 96000},
      {"changedOnlyAfterASecondOfPlaying",
       [&](Time heard) { stream->changesTo(96000, heard + 1200ms); }, "", 44100},
      {"openedOnceThePausedPlayerPlayed",
       [&](Time heard) { stream->changesTo(96000, heard + 3s + 100ms); },
       "[Cache] STREAM \"Streamed\" [50] - 96.0kHz", 96000, 3s},
      {"theLastTracksChange", [&](Time heard) { stream->changesTo(96000, heard - 2s); }, "", 44100},
      {"standingOnlyMayBeTheLastTracks", [&](Time) { stream->standingRate = 96000; }, "", 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    const std::size_t before = cacheLines().size();
    const Time heard = scheduler.now() + 10s;
    c.stream(heard);
    const bool startsPaused = c.playsAfter != Duration::zero();
    hearTrackAt(heard, 50, startsPaused ? "Paused" : "Playing");
    if (startsPaused) {
      scheduler.advance(c.playsAfter);
      music->post(playerState("Playing"));
    }
    scheduler.advance(3s);  // the watch is over, the switch settled
    const std::vector<std::string> all = cacheLines();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Cache] MISS \"Streamed\" [50]");
    EXPECT_EQ(lines.size() > 1 ? lines[1] : "", c.line);
    EXPECT_EQ(deviceFormat().mSampleRate, c.rate);
    EXPECT_EQ(deviceFormat().mBitsPerChannel, 16u);  // a stream's depth is not the track's
    const int pauses = *c.line != 0 ? 1 : 0;
    EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), pauses)
        << testing::joinedLines(cacheLines());
    EXPECT_EQ(music->timesRun(MusicScripts::kResume), pauses);
    scheduler.advance(1min);
  }
}

// A quick skip: the stream's change for the track before, heard a moment before this one's
// change, is that track's, not this one's.
TEST_F(FollowerStreamTest, TheChangeOfTheTrackBeforeIsNotTheNextOnes) {
  const auto start = scheduler.now() + 1s;
  stream->changesTo(96000, start - 100ms);  // the first track's stream, before its tags settled
  hearTrackAt(start, 51);
  hearTrackAt(start + 300ms, 52);  // skipped: its own stream is not there yet
  scheduler.advance(3s);
  EXPECT_EQ(console->linesStartingWith("[Cache] STREAM "),
            std::vector<std::string>{"[Cache] STREAM \"Streamed\" [51] - 96.0kHz"});
}

// The stream answers for the track it changed with: a track that was left before its stream
// changed gets nothing, and a track learnt meanwhile keeps what it learnt.
TEST_F(FollowerStreamTest, OnlyTheCurrentUnknownTrackTakesTheStreamsFormat) {
  const auto start = scheduler.now() + 1s;
  hearTrackAt(start, 51);
  stream->changesTo(96000, start + 250ms);
  hearTrackAt(start + 200ms, 52);  // skipped before its stream changed
  scheduler.advance(1s);
  EXPECT_EQ(console->linesStartingWith("[Cache] STREAM ").size(), 1u);
  EXPECT_EQ(console->linesStartingWith("[Cache] STREAM ").back(),
            "[Cache] STREAM \"Streamed\" [52] - 96.0kHz");

  stream->changes.clear();
  stream->changesTo(192000, start + 10s + 200ms);
  hearTrackAt(start + 10s, 53);
  cache->storeFormat("53", 44100, 16);  // the shared database answered first
  scheduler.advance(1s);
  EXPECT_EQ(console->linesStartingWith("[Cache] STREAM ").size(), 1u);
}

// --- Verification and learning ----------------------------------------------------------

TEST_F(FollowerTest, AMissIsLearntFromTheDecoderLinesAndShared) {
  notifyTrack(42, "New", "Album", "Artist");
  scheduler.advance(2s);
  writeDecoderLine(96000, 24);
  scheduler.advance(1s);
  EXPECT_EQ(cacheLines(), (std::vector<std::string>{
                              "[Cache] MISS \"New\" [42]",
                              "[Cache] SAVE \"New\" [42] - 24bit/96.0kHz (FigStreamPlayer)"}));
  EXPECT_EQ(cache->getFormat("42"), (AudioFormatCache::Format{96000, 24}));
  EXPECT_TRUE(database->document("trackFormats", "42"));
  EXPECT_EQ(music->timesRun(MusicScripts::kNextTrackIdAlbumAndArtist), 1);
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 0);
}

// A player whose ids are its own (a file's path) names the key a track is shared under: a
// track learnt is reported under that key and cached under its own; one known on this
// machine only is never sent.
TEST_F(FollowerTest, ATrackIsSharedUnderItsSharedKeyAndALocalOneNotAtAll) {
  const struct {
    const char* name = nullptr;
    std::string sharedId;
    std::optional<std::string> document;
  } cases[] = {
      {"shared key", "tg-00112233445566aa", "tg-00112233445566aa"},
      {"known here only", "", std::nullopt},
  };
  std::int64_t id = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserInfo info = trackInfo(++id, "Song", "Album", "Artist");
    info.emplace(MusicApp::kSharedIdKey, c.sharedId);
    const int requestsBefore = database->requestCount();
    notify(info);
    scheduler.advance(2s);
    writeDecoderLine(96000, 24);
    scheduler.advance(1s);
    EXPECT_EQ(cache->getFormat(std::to_string(id)), (AudioFormatCache::Format{96000, 24}));
    EXPECT_FALSE(database->document("trackFormats", std::to_string(id)))
        << "never under the local key";
    if (c.document) {
      EXPECT_TRUE(database->document("trackFormats", *c.document));
    } else {
      EXPECT_EQ(database->requestCount(), requestsBefore) << "nothing sent";
    }
  }
}

TEST_F(FollowerTest, DetectionRetriesEverySecondUpToThirtyOneReadings) {
  notifyTrack(42, "Silent");
  scheduler.advance(3s);
  EXPECT_EQ(logStore->opens, 1);
  scheduler.advance(30s);
  EXPECT_EQ(logStore->opens, 31);
  scheduler.advance(60s);
  EXPECT_EQ(logStore->opens, 31);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(FollowerTest, AChangeBeforeTheFirstReadingEndsTheOldChain) {
  notifyTrack(1, "First");
  scheduler.advance(2s);
  notifyTrack(2, "Second");
  scheduler.advance(1s);  // the first change's reading is due: another track is current
  EXPECT_EQ(logStore->opens, 0);
  scheduler.advance(2s);
  EXPECT_EQ(logStore->opens, 1);
}

TEST_F(FollowerTest, LowerDetectionsAreLearntOnlyThreeInARow) {
  const MediaTrackInfo track{"9", "Song", "Album", "Artist", std::nullopt};
  auto detect = [&](double rate, std::int64_t depth) {
    follower->evaluateDetectedFormat(DetectedFormat{rate, depth, 10, scheduler.now(), "ALAC"}, "9",
                                     track);
    return cache->getFormat("9");
  };
  const AudioFormatCache::Format high{96000, 24};
  const AudioFormatCache::Format low{44100, 16};
  cache->storeFormat("9", 96000, 24);
  EXPECT_EQ(detect(44100, 16), high);
  EXPECT_EQ(detect(44100, 16), high);
  EXPECT_EQ(detect(96000, 24), high);  // the same format starts the run again
  EXPECT_EQ(follower->lowerQualityCount("9"), 0);
  EXPECT_EQ(follower->lowerQualityCountsKept(), 0u) << "a count of 0 takes no room";
  EXPECT_EQ(detect(44100, 16), high);
  EXPECT_EQ(detect(44100, 16), high);
  EXPECT_EQ(detect(44100, 16), low);
  EXPECT_EQ(follower->lowerQualityCount("9"), 0);

  EXPECT_EQ(detect(96000, 16), (AudioFormatCache::Format{96000, 16}));  // higher: at once
  EXPECT_EQ(detect(96000, 24), high);
  EXPECT_EQ(detect(96000, 0), high);    // a float stream's reading: the rate alone
  EXPECT_EQ(detect(96000, -24), high);  // no depth a cache can hold
  EXPECT_EQ(detect(96000, 1LL << 33), high);
  EXPECT_EQ(console->linesStartingWith("[Cache] SAVE ").size(), 3u);
}

// --- Next-track preparation -------------------------------------------------------------

TEST_F(FollowerTest, AfterAMissTheNextTracksFormatIsFetchedAndSetQuietly) {
  database->putDocument("trackFormats", "45514025410622983",
                        TrackFormat{88200, 24, scheduler.now(), 3}.toFields());
  music->answerText(MusicScripts::kNextTrackIdAndName, "00A1B2C3D4E5F607|Next Song");
  notifyTrack(1, "Unknown Format");
  scheduler.advance(2s);  // the quiet switch settles for 1.2 s
  // A hint, kept apart from what this machine learnt.
  EXPECT_EQ(firebase->hints()->get("45514025410622983"), (AudioFormatCache::Format{88200, 24}));
  EXPECT_FALSE(cache->getFormat("45514025410622983"));
  EXPECT_EQ(console->linesStartingWith("[Next] ").back(),
            "[Next] Next Song prefetched from firebase, 24 bit, 88.2 kHz");
  EXPECT_EQ(deviceFormat().mSampleRate, 88200);
  EXPECT_EQ(music->timesRun(MusicScripts::kPauseAndRewind), 0);
}

// The next track is asked once, in one typed answer where the player gives one: its format is
// asked of the database under the key it is shared under and hinted under its own; a next
// track known here only asks nothing.
TEST_F(FollowerTest, TheNextTrackIsFetchedUnderItsSharedKeyAndHintedUnderItsOwn) {
  database->putDocument("trackFormats", "tg-0123456789abcdef",
                        TrackFormat{88200, 24, scheduler.now(), 3}.toFields());
  music->answerNextTrack(
      NextTrackInfo{"45514025410622983", "tg-0123456789abcdef", "Next | Song", "Album", "Band"});
  notifyTrack(1, "Unknown Format");
  scheduler.advance(2s);
  EXPECT_EQ(firebase->hints()->get("45514025410622983"), (AudioFormatCache::Format{88200, 24}));
  EXPECT_FALSE(firebase->hints()->get("tg-0123456789abcdef"));
  EXPECT_EQ(console->linesStartingWith("[Next] ").back(),
            "[Next] Next | Song prefetched from firebase, 24 bit, 88.2 kHz");
  EXPECT_EQ(music->nextTrackQuestions(), 1);
  EXPECT_EQ(music->timesRun(MusicScripts::kNextTrackIdAndName), 0) << "asked once, typed";

  music->answerNextTrack(NextTrackInfo{"171", std::nullopt, "Other Song", "Album", "Band"});
  const int before = database->requestCount();
  notifyTrack(2, "Another Miss");
  scheduler.advance(2s);
  EXPECT_EQ(database->requestCount(), before);
}

// Anyone may write to the shared database: a standard rate this device does not offer
// (352.8 kHz here) is neither cached nor switched to.
TEST_F(FollowerTest, APrefetchedRateTheDeviceDoesNotOfferIsIgnored) {
  database->putDocument("trackFormats", "45514025410622983",
                        TrackFormat{352800, 24, scheduler.now(), 9}.toFields());
  music->answerText(MusicScripts::kNextTrackIdAndName, "00A1B2C3D4E5F607|Next Song");
  notifyTrack(1, "Unknown Format");
  scheduler.advance(2s);
  EXPECT_FALSE(firebase->hints()->get("45514025410622983"));
  EXPECT_EQ(console->linesStartingWith("[Next] ").back(),
            "[Next] Next Song ignored from firebase: the device does not offer 352.8 kHz");
  EXPECT_EQ(deviceFormat().mSampleRate, 44100);
}

TEST_F(FollowerTest, UnusableNextTrackAnswersFetchNothing) {
  const struct {
    const char* text;
    int requests;
    const char* line;
  } cases[] = {
      {"", 0, nullptr},
      {"|Next Song", 0, nullptr},
      {"XYZ|Next Song", 0, nullptr},
      {"00000000000000FF", 1, "[Next] Unknown not in firebase"},
      {"||00000000000000FE|Name|With|Bars", 1, "[Next] Name|With|Bars not in firebase"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const int before = database->requestCount();
    music->answerText(MusicScripts::kNextTrackIdAndName, c.text);
    notifyTrack(++id, "Miss");
    scheduler.advance(1s);
    EXPECT_EQ(database->requestCount() - before, c.requests);
    if (c.line != nullptr) {
      EXPECT_EQ(console->linesStartingWith("[Next] ").back(), c.line);
    }
  }
}

TEST_F(FollowerTest, ALearntFormatSeedsTheNextTrackOfTheSameAlbum) {
  const struct {
    const char* name = nullptr;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::string answer;
    bool seeded;
  } cases[] = {
      {"sameAlbumAndArtist", "Album", "Artist", "00000000000000A1|Album|Artist", true},
      {"artistUnknown", "Album", std::nullopt, "00000000000000A2|Album|Other", true},
      {"otherArtist", "Album", "Artist", "00000000000000A3|Album|Other", false},
      {"otherAlbum", "Album", "Artist", "00000000000000A4|Other|Artist", false},
      {"emptyAlbum", "", "Artist", "00000000000000A5||Artist", false},
      {"tooFewPieces", "Album", "Artist", "00000000000000A6|Album", false},
      {"noId", "Album", "Artist", "|Album|Artist", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    music->answerText(MusicScripts::kNextTrackIdAlbumAndArtist, c.answer);
    const std::string key =
        TrackKey::ofNextTrack(c.answer.substr(0, c.answer.find('|'))).value_or("none");
    follower->seedNextTrackFromSameAlbum(c.album, c.artist, 48000, 24);
    scheduler.advance(1s);
    EXPECT_EQ(cache->getFormat(key).has_value(), c.seeded);
    EXPECT_EQ(deviceFormat().mSampleRate, c.seeded ? 48000 : 44100);
    hardware->changeNominalRateElsewhere(device, 44100);
    scheduler.runUntilIdle();
  }
}

TEST_F(FollowerTest, SeedingKeepsAnExistingEntryButStillMovesTheDevice) {
  cache->storeFormat("161", 44100, 16);
  music->answerText(MusicScripts::kNextTrackIdAlbumAndArtist, "00000000000000A1|Album|Artist");
  follower->seedNextTrackFromSameAlbum("Album", "Artist", 96000, 24);
  scheduler.advance(1s);
  EXPECT_EQ(cache->getFormat("161"), (AudioFormatCache::Format{44100, 16}));
  EXPECT_EQ(deviceFormat().mSampleRate, 96000);

  music->answerError(MusicScripts::kNextTrackIdAlbumAndArtist, -1728);  // the last track
  follower->seedNextTrackFromSameAlbum("Album", "Artist", 48000, 16);
  scheduler.advance(1s);
  EXPECT_EQ(deviceFormat().mSampleRate, 96000);
}

}  // namespace
}  // namespace quorvane
