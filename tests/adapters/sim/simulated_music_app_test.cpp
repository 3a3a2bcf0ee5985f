/*
 * Drives the simulated music app on a manual clock and checks what it announces, how it answers
 * scripts and what it writes to the log store. A test calls `start` to make an app, observe it and
 * give it a playlist, then plays, moves the scheduler forward and compares what was recorded with
 * exact times. One scheduler and one store serve all the apps a test makes, so times count from
 * the making of the current app. Log lines are also read back through the format detector. The
 * last test runs scripts on real threads while another thread moves the clock.
 */
#include "adapters/sim/simulated_music_app.hpp"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/recording_console.hpp"
#include "core/formats/music_log_detector.hpp"
#include "core/formats/track_key.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Event = SimulatedMusicEvent::Kind;

// `allEntries` asks for these one at a time, so an entry written under another subsystem would go
// uncounted.
constexpr std::string_view kSubsystems[] = {"com.apple.coreaudio", "com.apple.coremedia",
                                            "com.apple.Music"};

SimulatedTrack makeTrack(std::uint64_t id, std::string name, Duration duration,
                         double sampleRate = 44100, std::int64_t bitDepth = 16) {
  SimulatedTrack track;
  track.persistentId = id;
  track.name = std::move(name);
  track.duration = duration;
  track.sampleRate = sampleRate;
  track.bitDepth = bitDepth;
  return track;
}

/// Morning: lossless 44.1 kHz; Noon: an id above 2^63 and a store id; Evening: lossy.
const std::vector<SimulatedTrack> kTracks = [] {
  // The lengths fix the times expected below: 10 s, 5 s and 8 s put the changes at 0, 10 and 15 s
  // and the stop at 23 s. Noon's id less 2^64 is -81985529216486896, the signed number its
  // notification must carry.
  std::vector<SimulatedTrack> tracks = {
      makeTrack(0x0123456789ABCDEF, "Morning", 10s, 44100, 16),
      makeTrack(0xFEDCBA9876543210, "Noon", 5s, 96000, 24),
      makeTrack(0xFF, "Evening", 8s, 88200, 24),
  };
  tracks[0].album = tracks[1].album = "Alpha";
  tracks[0].artist = tracks[1].artist = "Ann";
  tracks[1].storePersistentId = 987654321;
  tracks[2].album = "Beta";
  tracks[2].artist = "Bob";
  // A lossy track is expected to have no coreaudio line, yet its rate and depth must still be
  // found in the log.
  tracks[2].lossless = false;
  return tracks;
}();

template <typename T>
std::optional<T> valueOf(const UserInfo& userInfo, const std::string& key) {
  auto found = userInfo.find(key);
  // A value of another type counts as missing, where `std::get` alone would throw.
  if (found == userInfo.end() || !std::holds_alternative<T>(found->second)) {
    return std::nullopt;
  }
  return std::get<T>(found->second);
}
std::optional<std::string> textOf(const UserInfo& userInfo, const std::string& key) {
  return valueOf<std::string>(userInfo, key);
}
std::optional<std::int64_t> integerOf(const UserInfo& userInfo, const std::string& key) {
  return valueOf<std::int64_t>(userInfo, key);
}

std::string millis(Duration at) {
  // The cast drops fractions of a millisecond.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) + "ms";
}

/// "Morning@0ms", "Morning (Paused)@4000ms", "placeholder@0ms", "[Stopped]@23000ms".
std::string describe(const UserInfo& userInfo, Duration at) {
  const std::string state = textOf(userInfo, "Player State").value_or("?");
  std::string what;
  // This has to come before the check for the id: a notification with nothing but a state has no
  // id either, and would otherwise be described as a placeholder.
  if (userInfo.size() == 1 && userInfo.contains("Player State")) {
    what = "[" + state + "]";
  } else if (!userInfo.contains("PersistentID")) {
    // The placeholder's own name is left out here, so a test that cares about it has to look in
    // `received`. A notification without any info ends up here too.
    what = "placeholder";
  } else {
    what = textOf(userInfo, "Name").value_or("?") + (state == "Playing" ? "" : " (" + state + ")");
  }
  return what + "@" + millis(at);
}

ScriptResult::Error errorOf(const ScriptResult& result) {
  // Number 0 means success, so tables can hold one expected number for both outcomes.
  return result.error.value_or(ScriptResult::Error{0, "no error"});
}

class SimulatedMusicAppTest : public ::testing::Test {
 protected:
  void start(const SimulatedMusicAppOptions& options = {},
             std::vector<SimulatedTrack> tracks = kTracks) {
    // A test may start several apps in a row. The clock runs on between them, so the origin moves
    // with each app, and the log store keeps its entries unless the test clears it.
    origin = scheduler.elapsed();
    received.clear();
    seen.clear();
    app = std::make_shared<SimulatedMusicApp>(scheduler, store, options);
    subscription = app->observePlayerInfo([this](const PlayerInfoNotification& notification) {
      // The two vectors are filled without a lock, which relies on delivery on the scheduler's
      // main queue even when scripts run on other threads.
      EXPECT_TRUE(scheduler.main().isCurrent());
      const UserInfo userInfo = notification.userInfo.value_or(UserInfo{});
      received.push_back(userInfo);
      seen.push_back(describe(userInfo, scheduler.elapsed() - origin));
    });
    app->setPlaylist(std::move(tracks));
  }

  ScriptResult run(std::string_view script) { return app->runScript(script); }

  std::vector<StoredLogEntry> entriesOf(std::string_view subsystem) {
    auto session = store->openLocal();
    // The query reaches back to the scheduler's start, so it also finds what earlier apps of the
    // same test wrote. A query that gives no result counts as no entries.
    return session->entries(subsystem, "Music", ManualScheduler::kDefaultStart)
        .value_or(std::vector<StoredLogEntry>{});
  }
  std::vector<StoredLogEntry> allEntries() {
    std::vector<StoredLogEntry> all;
    // The result is grouped by subsystem and not sorted by date, so tests count or filter it and
    // don't rely on its order.
    for (std::string_view subsystem : kSubsystems) {
      auto entries = entriesOf(subsystem);
      all.insert(all.end(), entries.begin(), entries.end());
    }
    return all;
  }
  /// The date `elapsed` after the current app was made.
  Clock::time_point at(Duration elapsed) const {
    // If earlier cases used up 30 s, `origin` is 30 s and `at(10s)` is 40 s after the scheduler's
    // start date.
    return ManualScheduler::kDefaultStart + origin + elapsed;
  }

  /// The format read from the log since `change` (counted like `at`).
  std::optional<DetectedFormat> detectSince(Duration change) {
    // A new detector for each call, so nothing one of them remembers can answer for a later track.
    MusicLogDetector detector(store, scheduler, console);
    return detector.detectFormatFromLogs(at(change));
  }

  // Members are destroyed from the last to the first, so the subscription and the app's pointer
  // are let go before the store and the scheduler the app was made with.
  ManualScheduler scheduler;
  std::shared_ptr<InMemoryLogStore> store = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<SimulatedMusicApp> app;
  Subscription subscription;
  /// When the current app was made: the times in `seen` count from here.
  Duration origin{0};
  std::vector<UserInfo> received;
  std::vector<std::string> seen;
};

// Notifications

TEST_F(SimulatedMusicAppTest, EachChangeIsAnnouncedWithTheTracksInfoThenTheStop) {
  start();
  app->play();
  // 7 s more than the playlist lasts, so anything announced after the stop would show up too.
  scheduler.advance(30s);

  EXPECT_EQ(seen, (std::vector<std::string>{"Morning@0ms", "Noon@10000ms", "Evening@15000ms",
                                            "[Stopped]@23000ms"}));
  ASSERT_EQ(received.size(), 4u);
  // The whole map is compared, so an extra key fails as well as a missing one. The total time is
  // in milliseconds: 10 s gives 10000.
  EXPECT_EQ(received[0], (UserInfo{{"PersistentID", std::int64_t{0x0123456789ABCDEF}},
                                   {"Name", std::string("Morning")},
                                   {"Album", std::string("Alpha")},
                                   {"Artist", std::string("Ann")},
                                   {"Player State", std::string("Playing")},
                                   {"Total Time", std::int64_t{10000}},
                                   {"Play Date", OtherUserInfoValue{"date"}}}));
  // The 64-bit id taken as signed; the store id beside it.
  EXPECT_EQ(integerOf(received[1], "PersistentID"), std::int64_t{-81985529216486896});
  EXPECT_EQ(integerOf(received[1], "Store Persistent ID"), 987654321);
  EXPECT_EQ(integerOf(received[2], "PersistentID"), 255);
  EXPECT_FALSE(received[2].contains("Store Persistent ID"));

  EXPECT_FALSE(app->isPlaying());
  EXPECT_FALSE(app->currentIndex());
  EXPECT_EQ(app->position(), Duration::zero());
  // Events carry the index of their track, and the stop has none. Their dates must match the times
  // of the notifications above.
  EXPECT_EQ(app->events(),
            (std::vector<SimulatedMusicEvent>{{Event::trackChanged, at(0s), 0},
                                              {Event::trackChanged, at(10s), 1},
                                              {Event::trackChanged, at(15s), 2},
                                              {Event::stopped, at(23s), std::nullopt}}));
}

TEST_F(SimulatedMusicAppTest, PassesPlayThePlaylistAgainOrWithoutEnd) {
  const struct {
    // 0 means without end.
    std::size_t passes;
    // For the endless case, three rounds of 23 s give nine changes and the tenth falls at 69 s,
    // just within the 70 s listened.
    Duration listened;
    std::size_t changes;
    bool playingAfter;
  } cases[] = {{1, 1h, 3, false}, {2, 1h, 6, false}, {0, 3 * 23s + 1s, 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passes);
    SimulatedMusicAppOptions options;
    options.passes = c.passes;
    start(options);
    app->play();
    scheduler.advance(c.listened);
    const auto events = app->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.kind == Event::trackChanged; }),
              c.changes);
    EXPECT_EQ(app->isPlaying(), c.playingAfter);
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, ACancelledSubscriptionMissesEvenWhatWasAlreadyQueued) {
  start();
  std::vector<std::string> second;
  Subscription other = app->observePlayerInfo([&](const PlayerInfoNotification& notification) {
    second.push_back(textOf(notification.userInfo.value_or(UserInfo{}), "Name").value_or("?"));
  });
  // The fixture's own observer and the one added here.
  EXPECT_EQ(app->observerCount(), 2u);

  app->play();
  // The scheduler hasn't run since `play`, so Morning's notification, due at 0 ms, is still
  // waiting when the subscription ends.
  subscription.cancel();
  // Long enough to take in Noon at 10 s, which only the second observer may hear of.
  scheduler.advance(12s);

  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"Morning", "Noon"}));
  EXPECT_EQ(app->observerCount(), 1u);
}

TEST_F(SimulatedMusicAppTest, IrregularNotificationsComeOnlyWhenAsked) {
  // Chances of 0 or 1 and ranges with equal ends take the randomness out, so the cases can state
  // exact times.
  auto withChances = [](double placeholder, double repeat, double stateOnly) {
    SimulatedMusicAppOptions options;
    options.placeholderChance = placeholder;
    options.placeholderLead = {120ms, 120ms};
    options.repeatChance = repeat;
    options.repeatDelay = {200ms, 200ms};
    options.stateOnlyChance = stateOnly;
    options.stateOnlyDelay = {300ms, 300ms};
    return options;
  };
  const struct {
    const char* name;
    SimulatedMusicAppOptions options;
    // A track with its own placeholder text is expected to start with it even at chance 0, after
    // the same lead of 120 ms.
    std::optional<std::string> placeholderName;
    // The repeat's delay counts from the track's real announcement and not from the placeholder:
    // 120 ms + 200 ms gives 320 ms.
    std::vector<std::string> seen;
  } cases[] = {
      {"none", withChances(0, 0, 0), std::nullopt, {"Morning@0ms"}},
      {"placeholder", withChances(1, 0, 0), std::nullopt, {"placeholder@0ms", "Morning@120ms"}},
      {"track's own placeholder",
       withChances(0, 0, 0),
       "Connecting\u2026",
       {"placeholder@0ms", "Morning@120ms"}},
      {"repeat", withChances(0, 1, 0), std::nullopt, {"Morning@0ms", "Morning@200ms"}},
      {"repeat after a placeholder",
       withChances(1, 1, 0),
       std::nullopt,
       {"placeholder@0ms", "Morning@120ms", "Morning@320ms"}},
      {"state only", withChances(0, 0, 1), std::nullopt, {"Morning@0ms", "[Playing]@300ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracks = kTracks;
    tracks[0].placeholderName = c.placeholderName;
    start(c.options, tracks);
    app->play();
    scheduler.advance(1s);
    EXPECT_EQ(seen, c.seen);
    if (!seen.empty() && seen.front().starts_with("placeholder")) {
      // `describe` hides the name, so it is read from the raw info.
      const auto name = textOf(received.front(), "Name").value_or("");
      EXPECT_TRUE(name == "Loading\u2026" || name == "Connecting\u2026") << name;
      // With no text set for the track, this compares the name with itself, and either of the two
      // names accepted above will do.
      EXPECT_EQ(name, c.placeholderName.value_or(name));
      EXPECT_EQ(textOf(received.front(), "Player State"), "Playing");
    }
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, APlaceholderForATrackLeftAtOnceIsNeverFollowedByTheTrack) {
  SimulatedMusicAppOptions options;
  options.placeholderChance = 1;
  options.placeholderLead = {120ms, 120ms};
  start(options);
  app->play();
  scheduler.advance(50ms);
  // At 50 ms Morning's real announcement is still 70 ms away and has to be dropped. Noon gets a
  // full lead of its own, so it comes at 50 + 120 = 170 ms.
  EXPECT_FALSE(run(MusicScripts::kNextTrack).error);
  scheduler.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"placeholder@0ms", "placeholder@50ms", "Noon@170ms"}));
}

/// The notifications of a run of 40 short tracks with every irregularity turned on.
std::vector<std::string> livelyRun(std::uint32_t seed) {
  // Each run has its own scheduler, store and app, so nothing but the seed can make two runs
  // differ. The clock starts at zero, so the times need no origin.
  ManualScheduler scheduler;
  std::vector<SimulatedTrack> tracks;
  for (std::uint64_t i = 0; i < 40; ++i) {
    tracks.push_back(makeTrack(i + 1, "T" + std::to_string(i), 2s));
  }
  auto app = std::make_shared<SimulatedMusicApp>(scheduler, std::make_shared<InMemoryLogStore>(),
                                                 SimulatedMusicAppOptions::lively(seed));
  std::vector<std::string> seen;
  Subscription subscription = app->observePlayerInfo([&](const PlayerInfoNotification& n) {
    seen.push_back(describe(n.userInfo.value_or(UserInfo{}), scheduler.elapsed()));
  });
  app->setPlaylist(tracks);
  app->play();
  // 40 tracks of 2 s last 80 s, which leaves 40 s for late notifications.
  scheduler.advance(2min);
  return seen;
}

TEST_F(SimulatedMusicAppTest, TheSeedDecidesTheIrregularitiesAndEachOccursNowAndThen) {
  const auto first = livelyRun(7);
  EXPECT_EQ(livelyRun(7), first);
  // This holds for these two seeds, not for every pair; a change in how random numbers are drawn
  // may call for other seeds.
  EXPECT_NE(livelyRun(8), first);

  std::size_t placeholders = 0;
  std::size_t stateOnly = 0;
  std::set<std::string> tracksSeen;
  std::size_t trackNotifications = 0;
  for (const auto& line : first) {
    // Without the time, a repeated track gives the same text again, so the set counts it once
    // while the counter goes up.
    const std::string what = line.substr(0, line.find('@'));
    placeholders += what == "placeholder" ? 1 : 0;
    // The stop at the end reads "[Stopped]" and so is not counted.
    stateOnly += what == "[Playing]" ? 1 : 0;
    if (what.starts_with("T")) {
      ++trackNotifications;
      tracksSeen.insert(what);
    }
  }
  // Every track is announced; some more than once, and the irregular ones come sometimes.
  EXPECT_EQ(tracksSeen.size(), 40u);
  // There are just 40 tracks, so a higher number can only come from repeats.
  EXPECT_GT(trackNotifications, 40u);
  EXPECT_GT(placeholders, 0u);
  EXPECT_LT(placeholders, 40u);
  EXPECT_GT(stateOnly, 0u);
  EXPECT_LT(stateOnly, 40u);
}

// The timeline

TEST_F(SimulatedMusicAppTest, PausedTimeDoesNotMoveTheTrack) {
  const struct {
    std::string_view pause;
    std::string_view resume;
    // Pause and rewind goes back to the start of the track; play/pause keeps the 4 s already
    // played.
    Duration pausedAt;
  } cases[] = {
      {MusicScripts::kPauseAndRewind, MusicScripts::kResume, 0s},
      {MusicScripts::kPauseAndRewind, MusicScripts::kPlayPause, 0s},
      {MusicScripts::kPlayPause, MusicScripts::kPlayPause, 4s},
      {MusicScripts::kPlayPause, MusicScripts::kResume, 4s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pause) + " / " + std::string(c.resume));
    start();
    app->play();
    scheduler.advance(4s);
    EXPECT_FALSE(run(c.pause).error);
    EXPECT_TRUE(app->isPaused());
    EXPECT_EQ(app->position(), c.pausedAt);
    // Longer than what is left of Morning, so a change still due from before the pause would show
    // up as Noon.
    scheduler.advance(1min);
    EXPECT_EQ(app->currentIndex(), 0u);
    EXPECT_EQ(app->position(), c.pausedAt);

    EXPECT_FALSE(run(c.resume).error);
    EXPECT_TRUE(app->isPlaying());
    // 10 s remain after a rewind and 6 s after a plain pause. Stopping 1 ms short and then taking
    // that last step pins the change to the exact millisecond.
    const Duration left = kTracks[0].duration - c.pausedAt;
    scheduler.advance(left - 1ms);
    EXPECT_EQ(app->currentIndex(), 0u);
    EXPECT_EQ(app->position(), kTracks[0].duration - 1ms);
    scheduler.advance(1ms);
    EXPECT_EQ(app->currentIndex(), 1u);
    // Resuming comes at 4 s + 60 s = 64 s, so Noon follows at 74 s or 70 s. Pause and rewind is
    // announced once, as a pause.
    EXPECT_EQ(seen, (std::vector<std::string>{"Morning@0ms", "Morning (Paused)@4000ms",
                                              "Morning@64000ms", "Noon@" + millis(64s + left)}));
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, PauseAndResumeAreSilentWhenStateChangesAreNotAnnounced) {
  SimulatedMusicAppOptions options;
  // The stop at the end counts as a state change too: it is missing from `seen` below, yet
  // `events` still has it.
  options.announcesStateChanges = false;
  start(options);
  app->play();
  scheduler.advance(4s);
  EXPECT_FALSE(run(MusicScripts::kPauseAndRewind).error);
  scheduler.advance(1s);
  EXPECT_FALSE(run(MusicScripts::kResume).error);
  scheduler.advance(1min);
  // Morning plays 4 s, waits 1 s and starts again from zero at 5 s, so Noon comes at 5 + 10 = 15 s
  // and Evening 5 s later.
  EXPECT_EQ(seen, (std::vector<std::string>{"Morning@0ms", "Noon@15000ms", "Evening@20000ms"}));
  EXPECT_EQ(app->events(),
            (std::vector<SimulatedMusicEvent>{{Event::trackChanged, at(0s), 0},
                                              {Event::paused, at(4s), 0},
                                              {Event::rewound, at(4s), 0},
                                              {Event::resumed, at(5s), 0},
                                              {Event::trackChanged, at(15s), 1},
                                              {Event::trackChanged, at(20s), 2},
                                              {Event::stopped, at(28s), std::nullopt}}));
}

TEST_F(SimulatedMusicAppTest, NextAndPreviousMoveAlongThePlaylist) {
  const struct {
    const char* name;
    std::size_t from;
    // This decides what the previous-track script does: after 2 s it goes back a track, after 3 s
    // it restarts the current one. On the first track it restarts even after 1 s.
    Duration playedFor;
    bool paused;
    std::string_view script;
    std::optional<std::size_t> index;
    // Restarting the same track is not announced, hence the empty lists.
    std::vector<std::string> announced;
  } cases[] = {
      {"next", 0, 1s, false, MusicScripts::kNextTrack, 1, {"Noon"}},
      {"next while paused", 0, 1s, true, MusicScripts::kNextTrack, 1, {"Noon (Paused)"}},
      {"next from the last", 2, 1s, false, MusicScripts::kNextTrack, std::nullopt, {"[Stopped]"}},
      {"previous early in a track", 1, 2s, false, MusicScripts::kPreviousTrack, 0, {"Morning"}},
      {"previous later restarts", 1, 3s, false, MusicScripts::kPreviousTrack, 1, {}},
      {"previous from the first restarts", 0, 1s, false, MusicScripts::kPreviousTrack, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    app->play(c.from);
    scheduler.advance(c.playedFor);
    if (c.paused) {
      EXPECT_FALSE(run(MusicScripts::kPlayPause).error);
    }
    // Delivers what playing and pausing announced before the list is emptied, so that only the
    // script's own notifications are left to compare.
    scheduler.runUntilIdle();
    seen.clear();

    const ScriptResult result = run(c.script);
    scheduler.runUntilIdle();

    EXPECT_TRUE(result.created);
    EXPECT_FALSE(result.error) << errorOf(result).message;
    EXPECT_EQ(app->currentIndex(), c.index);
    // `c.index` counts here as present or absent, so index 0 is true. Going past the last track
    // ends the pause as well.
    EXPECT_EQ(app->isPaused(), c.paused && c.index);
    EXPECT_EQ(app->position(), Duration::zero());
    std::vector<std::string> announced;
    for (const auto& line : seen) {
      announced.push_back(line.substr(0, line.find('@')));
    }
    EXPECT_EQ(announced, c.announced);
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, TheNextTrackScriptsAnswerInTheirForms) {
  const struct {
    // No value means the player is stopped.
    std::optional<std::size_t> playing;
    // Ids are written as 16 upper-case hex digits, filled up with zeros: 0xFF becomes
    // 00000000000000FF.
    std::string idAndName;
    // Without a next track the two scripts differ: the first answers with empty text and no error,
    // this one fails with -1728.
    std::optional<std::string> idAlbumAndArtist;
  } cases[] = {
      {0, "FEDCBA9876543210|Noon", "FEDCBA9876543210|Alpha|Ann"},
      {1, "00000000000000FF|Evening", "00000000000000FF|Beta|Bob"},
      {2, "", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idAndName);
    if (c.playing) {
      app->play(*c.playing);
    } else {
      app->stop();
    }
    const ScriptResult idAndName = run(MusicScripts::kNextTrackIdAndName);
    EXPECT_FALSE(idAndName.error);
    EXPECT_EQ(idAndName.text, c.idAndName);

    // Both scripts must speak of the same next track, so the first may not have moved the player.
    const ScriptResult idAlbumAndArtist = run(MusicScripts::kNextTrackIdAlbumAndArtist);
    EXPECT_EQ(idAlbumAndArtist.text, c.idAlbumAndArtist);
    EXPECT_EQ(errorOf(idAlbumAndArtist).number, c.idAlbumAndArtist ? 0 : -1728);
  }
}

TEST_F(SimulatedMusicAppTest, ANextTracksIdNamesTheTrackThatPlaysNext) {
  start();
  app->play();
  scheduler.runUntilIdle();
  for (int change = 0; change < 2; ++change) {
    const std::string answer = run(MusicScripts::kNextTrackIdAndName).text.value_or("");
    // The script gives hex and the notification a signed number, and the key must agree with the
    // latter. The first change covers the hard case: FEDCBA9876543210 has to become
    // "-81985529216486896".
    const auto key = TrackKey::ofNextTrack(answer.substr(0, answer.find('|')));
    EXPECT_FALSE(run(MusicScripts::kNextTrack).error);
    // Delivers the announcement of the skip, so that the last one received is the new track's.
    scheduler.runUntilIdle();
    ASSERT_TRUE(key) << answer;
    EXPECT_EQ(*key, std::to_string(integerOf(received.back(), "PersistentID").value_or(0)));
  }
}

// Scripts: answers and failures

TEST_F(SimulatedMusicAppTest, ThePermissionProbeAnswersAsConfigured) {
  const struct {
    PermissionProbeOutcome outcome = PermissionProbeOutcome::allowed;
    // Counts only for the outcome `otherError`; the rows with -600 and another outcome show that
    // it is ignored there.
    std::int64_t otherNumber = 0;
    bool playing = false;
    // When allowed, the probe answers with the name of the current track, so a stopped player
    // gives the error -1728 instead.
    std::optional<std::string> text;
    std::int64_t error = 0;
  } cases[] = {
      {PermissionProbeOutcome::allowed, -600, true, "Morning", 0},
      {PermissionProbeOutcome::allowed, -600, false, std::nullopt, -1728},
      {PermissionProbeOutcome::notAllowed, -600, true, std::nullopt, -1743},
      {PermissionProbeOutcome::otherError, -600, true, std::nullopt, -600},
      {PermissionProbeOutcome::otherError, -10004, true, std::nullopt, -10004},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.playing) {
      app->play();
    } else {
      app->stop();
    }
    app->setPermissionProbeOutcome(c.outcome, c.otherNumber);
    const ScriptResult result = run(MusicScripts::kPermissionProbe);
    EXPECT_TRUE(result.created);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(errorOf(result).number, c.error);
  }
}

TEST_F(SimulatedMusicAppTest, OnlyTheExactScriptTextsAreUnderstood) {
  start();
  app->play();
  // Kept in a variable because the list below holds only views, which would dangle if they pointed
  // into a temporary. One added space must be enough to make the text unknown.
  const std::string probeWithSpace = std::string(MusicScripts::kPermissionProbe) + " ";
  for (std::string_view text : {std::string_view("tell application \"Music\" to quit"),
                                std::string_view(probeWithSpace), std::string_view()}) {
    const ScriptResult result = run(text);
    EXPECT_TRUE(result.created);
    EXPECT_EQ(errorOf(result).number, -2740) << text;
  }
  const auto counts = app->scriptCounts();
  // An unknown text counts as failed too, and the one that is nearly the probe doesn't count as a
  // probe.
  EXPECT_EQ(counts.unknown, 3u);
  EXPECT_EQ(counts.failed, 3u);
  EXPECT_EQ(counts.permissionProbe, 0u);
}

TEST_F(SimulatedMusicAppTest, InjectedFailuresLeaveThePlayerAsItWas) {
  const struct {
    const char* name;
    // No value makes every script fail.
    std::optional<std::string_view> failing;
    std::int64_t number;
    // In the order of `scripts` below; the two lists have to be changed together.
    std::vector<bool> fails;  // next, pause and rewind, next-track id and name
  } cases[] = {
      {"one script", MusicScripts::kNextTrack, -1708, {true, false, false}},
      {"every script", std::nullopt, -609, {true, true, true}},
      {"another text",
       std::string_view("tell application \"Music\" to quit"),
       -1,
       {false, false, false}},
  };
  const std::string_view scripts[] = {MusicScripts::kNextTrack, MusicScripts::kPauseAndRewind,
                                      MusicScripts::kNextTrackIdAndName};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    app->play();
    scheduler.advance(1s);
    app->failScripts(c.number, c.failing);
    for (std::size_t i = 0; i < std::size(scripts); ++i) {
      // Read anew on each turn, since a script that succeeds may move the player. There is always
      // a track here: the single skip goes from the first to the second.
      const std::size_t index = *app->currentIndex();
      const bool wasPlaying = app->isPlaying();
      const ScriptResult result = run(scripts[i]);
      EXPECT_EQ(errorOf(result).number, c.fails[i] ? c.number : 0) << scripts[i];
      if (c.fails[i]) {
        EXPECT_EQ(app->currentIndex(), index);
        EXPECT_EQ(app->isPlaying(), wasPlaying);
      }
    }
    // Failures end here, so the resume adds none and the count equals the number of expected ones:
    // 1, 3 and 0 for the three cases.
    app->clearScriptFailures();
    EXPECT_FALSE(run(MusicScripts::kResume).error);
    EXPECT_EQ(app->scriptCounts().failed,
              static_cast<std::size_t>(std::count(c.fails.begin(), c.fails.end(), true)));
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, FailuresByChanceFollowTheSeed) {
  auto failurePattern = [](std::uint32_t seed) {
    ManualScheduler scheduler;
    SimulatedMusicAppOptions options;
    options.seed = seed;
    auto app = std::make_shared<SimulatedMusicApp>(scheduler, std::make_shared<InMemoryLogStore>(),
                                                   options);
    app->setPlaylist(kTracks);
    app->play();
    // Morning is playing and the clock stands still, so the probe would succeed every time if it
    // weren't for this chance.
    app->failScripts(-1712, MusicScripts::kPermissionProbe, 0.25);
    std::string pattern;
    for (int i = 0; i < 200; ++i) {
      pattern += app->runScript(MusicScripts::kPermissionProbe).error ? 'x' : '.';
    }
    return pattern;
  };
  const std::string pattern = failurePattern(3);
  EXPECT_EQ(failurePattern(3), pattern);
  const auto failed = std::count(pattern.begin(), pattern.end(), 'x');
  // 0.25 of 200 calls is 50 on average with a spread of about 6, so the bounds lie some four
  // spreads away. The seed is fixed, so the result doesn't vary from run to run.
  EXPECT_GT(failed, 25);
  EXPECT_LT(failed, 75);
}

// Decoder diagnostics

TEST_F(SimulatedMusicAppTest, DecoderLinesGiveEachTracksTrueFormatSoonAfterItStarts) {
  const struct {
    std::size_t track;
    // A lossless track gets three lines, the lossy one two.
    std::size_t lines;
    std::string capabilities;
  } cases[] = {
      {0, 3, "audioCapabilities: asbdSampleRate = 44.1 kHz, sdBitDepth = 16 bit"},
      {1, 3, "audioCapabilities: asbdSampleRate = 96 kHz, sdBitDepth = 24 bit"},
      {2, 2, "audioCapabilities: asbdSampleRate = 88.2 kHz, sdBitDepth = 24 bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kTracks[c.track].name);
    // `start` leaves the store alone, so the lines of the case before would be counted again.
    store->clear();
    start();
    app->play(c.track);
    // 1 ms before the earliest line may come; the next step of 2401 ms ends at 2500 ms, the latest
    // time allowed for one.
    scheduler.advance(99ms);
    EXPECT_TRUE(allEntries().empty());
    scheduler.advance(2401ms);

    const auto entries = allEntries();
    EXPECT_EQ(entries.size(), c.lines);
    for (const auto& entry : entries) {
      EXPECT_TRUE(entry.isLogMessage);
      EXPECT_GE(entry.date, at(100ms));
      EXPECT_LE(entry.date, at(2500ms));
    }
    // Compares two truth values: the coreaudio list must be empty exactly when the track is lossy.
    EXPECT_EQ(entriesOf("com.apple.coreaudio").empty(), !kTracks[c.track].lossless);
    ASSERT_EQ(entriesOf("com.apple.Music").size(), 1u);
    EXPECT_EQ(entriesOf("com.apple.Music")[0].composedMessage, c.capabilities);

    const auto detected = detectSince(0s);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->sampleRate, kTracks[c.track].sampleRate);
    EXPECT_EQ(detected->bitDepth, kTracks[c.track].bitDepth);
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, DecoderLinesWaitWhilePausedAndStartAgainFromTheBeginning) {
  const struct {
    std::string_view pause;
    std::string_view resume;
    /// Resumed from the start: the decoders start again and write all three lines anew;
    /// else only the lines still due are written.
    bool fromTheStart;
  } cases[] = {
      {MusicScripts::kPlayPause, MusicScripts::kPlayPause, false},
      {MusicScripts::kPauseAndRewind, MusicScripts::kResume, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    store->clear();
    SimulatedMusicAppOptions options;
    // The longest delay equals the 2 s waited after resuming, so even decoders that start again
    // have written everything by then.
    options.diagnosticsDelay = {100ms, 2000ms};
    start(options);
    app->play();
    // Relies on a line coming within the 2 s set above, well before Morning ends at 10 s. Small
    // steps keep the pause as close to that line as possible.
    while (allEntries().empty()) {  // pause once the first line is written
      scheduler.advance(1ms);
    }
    const Duration pausedAt = scheduler.elapsed() - origin;
    run(c.pause);
    const std::size_t beforePause = allEntries().size();
    // At least one line must still be due, or the pause would have nothing to hold back.
    ASSERT_LT(beforePause, 3u);
    scheduler.advance(1min);
    EXPECT_EQ(allEntries().size(), beforePause);

    run(c.resume);
    scheduler.advance(2s);
    const auto entries = allEntries();
    // If one line came before the pause, a plain resume ends with 3 in all and a rewound one with
    // 1 + 3 = 4.
    EXPECT_EQ(entries.size(), c.fromTheStart ? beforePause + 3 : 3);
    for (const auto& entry : entries) {
      // No line may be dated within the pause. Both ends are allowed, since the first line is
      // written in the very millisecond of the pause.
      EXPECT_TRUE(entry.date <= at(pausedAt) || entry.date >= at(pausedAt + 1min))
          << millis(entry.date - at(0s));
    }
    // Reading starts at the resume, so after a plain pause the lines still due must be enough to
    // tell the format.
    const auto detected = detectSince(pausedAt + 1min);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->sampleRate, 44100);
    EXPECT_EQ(detected->bitDepth, 16);
    app->stop();
  }
}

TEST_F(SimulatedMusicAppTest, StrayNoisyAndNonMessageEntriesLeaveTheTrueFormatReadable) {
  SimulatedMusicAppOptions options;
  // With each chance at 1 the extra entries are certain, so they can be counted.
  options.strayLineChance = 1;
  options.noiseChance = 1;
  options.nonMessageChance = 1;
  start(options);
  app->play();
  scheduler.advance(10s);  // Noon (96 kHz) follows Morning (44.1 kHz) now
  scheduler.advance(2500ms);

  const auto entries = allEntries();
  const auto countIf = [&](auto predicate) {
    return std::count_if(entries.begin(), entries.end(), predicate);
  };
  // The stray line gives the rate of the track before, within 50 ms after the change, and there
  // must be exactly one such line.
  EXPECT_EQ(countIf([&](const StoredLogEntry& e) {
              return e.date >= at(10s) && e.date <= at(10s + 50ms) &&
                     (e.composedMessage.find("44100") != std::string::npos ||
                      e.composedMessage.find("44.1") != std::string::npos);
            }),
            1);
  // One for each of the two tracks started so far.
  EXPECT_EQ(countIf([](const StoredLogEntry& e) { return !e.isLogMessage; }), 2);
  // The search begins at the change itself, so the stray 44.1 kHz line is in range and must not
  // win over Noon's own lines.
  const auto detected = detectSince(10s);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->sampleRate, 96000);
  EXPECT_EQ(detected->bitDepth, 24);

  // A paused decoder writes nothing, not even at a change.
  run(MusicScripts::kPlayPause);
  run(MusicScripts::kNextTrack);
  scheduler.advance(1min);
  // Noon's lines were all written before the pause, so a new entry could only come from the skip
  // to Evening.
  EXPECT_EQ(allEntries().size(), entries.size());
}

TEST_F(SimulatedMusicAppTest, NothingIsWrittenWhenDiagnosticsAreOff) {
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(1);
  options.writesDiagnostics = false;
  // Even a certain stray line must give way to the switch above.
  options.strayLineChance = 1;
  start(options);
  app->play();
  scheduler.advance(1min);
  EXPECT_TRUE(allEntries().empty());
}

// Load and threads

TEST_F(SimulatedMusicAppTest, TenThousandLivelyChangesEachReachTheObservers) {
  std::vector<SimulatedTrack> tracks;
  for (std::uint64_t i = 0; i < 100; ++i) {
    // Lengths run from 1000 to 2683 ms, and rates and depths change at different steps, so
    // neighbouring tracks often differ in format.
    tracks.push_back(makeTrack(1000 + i, "Track " + std::to_string(i),
                               std::chrono::milliseconds(1000 + 17 * i),
                               i % 2 == 0 ? 44100.0 : 96000.0, i % 3 == 0 ? 16 : 24));
  }
  SimulatedMusicAppOptions options = SimulatedMusicAppOptions::lively(11);
  // One pass lasts 184.15 s, so a hundred take a little over 5 hours, well within the 24 hours
  // allowed below.
  options.passes = 100;
  start(options, tracks);
  app->play();
  scheduler.advanceUntilIdle(24h);

  std::set<std::int64_t> ids;
  std::size_t announced = 0;
  for (const auto& userInfo : received) {
    // Placeholders and notifications with only a state have no id and are passed over.
    if (auto id = integerOf(userInfo, "PersistentID")) {
      ids.insert(*id);
      ++announced;
    }
  }
  // 100 passes of 100 tracks make 10000 announcements, and repeats come on top, so this is a lower
  // bound.
  EXPECT_GE(announced, 10000u);
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_FALSE(app->currentIndex());
  // Once the playlist has ended, no timer or late notification may be left on the scheduler.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SimulatedMusicAppTest, ScriptsFromOtherThreadsMeetTheTimelineSafely) {
  start();
  app->play();
  // Atomic because the driver thread reads it while this thread sets it.
  std::atomic<bool> done{false};
  auto runScripts = [&](const std::vector<std::string_view>& scripts) {
    // The list is copied into the thread, since the caller's temporary is gone by the time the
    // loop runs. What is captured by reference outlives the threads, as they are all joined below.
    return std::thread([&, scripts] {
      for (int i = 0; i < 2000; ++i) {
        const ScriptResult result = app->runScript(scripts[i % scripts.size()]);
        // Which scripts fail depends on how the threads interleave, for instance on whether a skip
        // has just ended the playlist, so only `created` is checked.
        EXPECT_TRUE(result.created);
      }
    });
  };
  std::thread controls = runScripts({MusicScripts::kPauseAndRewind, MusicScripts::kResume,
                                     MusicScripts::kNextTrack, MusicScripts::kPreviousTrack});
  std::thread queries =
      runScripts({MusicScripts::kNextTrackIdAndName, MusicScripts::kNextTrackIdAlbumAndArtist,
                  MusicScripts::kPermissionProbe, MusicScripts::kPlayPause});
  std::thread driver([&] {
    while (!done.load()) {
      // Moves the clock while scripts run, so track changes and notifications happen in between
      // them.
      scheduler.advance(100ms);
    }
  });
  controls.join();
  queries.join();
  // The driver loops until this is set, so joining it any earlier would wait forever.
  done = true;
  driver.join();

  const auto counts = app->scriptCounts();
  // Each thread made 2000 calls from a group of four scripts that the other doesn't use, so a lost
  // or doubled count shows in its sum. Failed calls have to be counted too.
  EXPECT_EQ(counts.pauseAndRewind + counts.resume + counts.nextTrack + counts.previousTrack, 2000u);
  EXPECT_EQ(counts.nextTrackIdAndName + counts.nextTrackIdAlbumAndArtist + counts.permissionProbe +
                counts.playPause,
            2000u);
}

}  // namespace
}  // namespace quorvane
