// Ten thousand track changes on virtual time with faults turned on and off as it plays:
// device refusals and silences, script errors, cloud errors, placeholders, repeats and
// bursts of notifications. Nothing may be left paused or waiting, and the cache must read
// back as it is held.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/in_memory_document_database.hpp"
#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/simulated_music_app.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "fixtures/audio_fixture.hpp"
#include "ports/music_scripts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChanges = 10000;

std::vector<SimulatedTrack> generatedPlaylist(std::mt19937& random) {
  const std::pair<double, std::int64_t> formats[] = {{44100, 16}, {48000, 24},  {88200, 24},
                                                     {96000, 24}, {192000, 24}, {44100, 24}};
  std::vector<SimulatedTrack> tracks;
  for (std::uint64_t album = 0; album < 8; ++album) {
    const auto format = formats[random() % std::size(formats)];
    for (std::uint64_t number = 0; number < 6; ++number) {
      SimulatedTrack t;
      t.persistentId = 0x1000 + album * 16 + number;
      t.name = "Track " + std::to_string(number);
      t.album = "Album " + std::to_string(album);
      t.artist = album % 3 == 0 ? "Various" : "Artist " + std::to_string(album);
      // Most tracks of an album share its format; a few differ.
      const auto own = random() % 5 == 0 ? formats[random() % std::size(formats)] : format;
      t.sampleRate = own.first;
      t.bitDepth = own.second;
      t.duration = std::chrono::milliseconds(1500 + random() % 4500);
      tracks.push_back(t);
    }
  }
  return tracks;
}

class FollowerSoakTest : public testing::AudioFixture {
 protected:
  /// Turns a random set of faults on for the next stretch of playing.
  void shuffleFaults(std::mt19937& random) {
    hardware->clearFailures();
    music->clearScriptFailures();
    database->setReadError(std::nullopt);
    database->setWriteError(std::nullopt);
    switch (random() % 4) {
      case 0:
        hardware->setRateConfirmation(device, RateConfirmation::never());
        break;
      case 1:
        hardware->failCalls(HalCall::set, kAudioStreamPropertyPhysicalFormat, -50);
        hardware->failCalls(HalCall::set, kAudioDevicePropertyNominalSampleRate, -50);
        break;
      default:
        hardware->setRateConfirmation(
            device, RateConfirmation::after(std::chrono::milliseconds(random() % 400)));
    }
    // Every script but the resume may fail: a failed resume is the one fault that leaves
    // the player paused, whatever the follower does.
    for (std::string_view script :
         {MusicScripts::kPauseAndRewind, MusicScripts::kNextTrackIdAndName,
          MusicScripts::kNextTrackIdAlbumAndArtist}) {
      if (random() % 3 == 0) {
        music->failScripts(-1728, script, 0.3);
      }
    }
    if (random() % 3 == 0) {
      database->setReadError(DatabaseError{"UNAVAILABLE", "offline"});
    }
    if (random() % 3 == 0) {
      database->setWriteError(DatabaseError{"UNAVAILABLE", "offline"});
    }
    follower->setSampleRateController(random() % 10 == 0 ? nullptr : controller);
  }

  /// Paused now, and since longer than any hardware change may take.
  bool pausedLongerThan(Duration limit) const {
    if (!music->isPaused()) {
      return false;
    }
    const auto events = music->events();
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      if (event->kind == SimulatedMusicEvent::Kind::paused) {
        return scheduler.now() - event->date > limit;
      }
    }
    return true;
  }

  std::size_t trackChanges() const {
    std::size_t changes = 0;
    for (const auto& event : music->events()) {
      changes += event.kind == SimulatedMusicEvent::Kind::trackChanged ? 1 : 0;
    }
    return changes;
  }

  AudioObjectId device = 0;
  std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
  std::shared_ptr<AudioFormatCache> cache = std::make_shared<AudioFormatCache>(defaults, scheduler);
  std::shared_ptr<InMemoryDocumentDatabase> database =
      std::make_shared<InMemoryDocumentDatabase>(scheduler);
  std::shared_ptr<InMemoryLogStore> logStore = std::make_shared<InMemoryLogStore>();
  std::shared_ptr<SimulatedMusicApp> music;
  std::shared_ptr<SampleRateController> controller;
  std::shared_ptr<MediaRemoteController> follower;
};

TEST_F(FollowerSoakTest, TenThousandChangesLeaveNothingPausedOrWaiting) {
  std::mt19937 random(2026);
  device = addDevice("DAC", testing::singleRates({44100, 48000, 88200, 96000, 192000}), 44100, 16);
  auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  manager->startMonitoring();
  controller = SampleRateController::create(manager, scheduler, systemLog);
  auto firebase = FirebaseFormatService::create(database, cache, scheduler, console, systemLog);
  auto options = SimulatedMusicAppOptions::lively(7);
  options.passes = 0;
  music = std::make_shared<SimulatedMusicApp>(scheduler, logStore, options);
  follower = MediaRemoteController::create({music, scheduler, cache, firebase, logStore, console});
  follower->setSampleRateController(controller);
  music->setPlaylist(generatedPlaylist(random));
  music->play();

  const auto wallStart = std::chrono::steady_clock::now();
  std::size_t stretches = 0;
  // A player left paused never reaches the next track: the bound ends such a run.
  while (trackChanges() < kChanges && scheduler.elapsed() < std::chrono::hours(48)) {
    shuffleFaults(random);
    ++stretches;
    scheduler.advance(std::chrono::seconds(20 + random() % 40));
  }
  // Calm: no faults, and time for every change under way to end.
  hardware->clearFailures();
  hardware->setRateConfirmation(device, RateConfirmation::after(100ms));
  music->clearScriptFailures();
  follower->setSampleRateController(controller);
  scheduler.advance(60s);
  EXPECT_FALSE(pausedLongerThan(5s));
  music->stop();
  scheduler.advance(10s);
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  const auto counts = music->scriptCounts();
  std::printf(
      "soak: %zu changes, %zu fault stretches, %.0f s virtual in %.1f s wall; "
      "%zu pauses, %zu resumes, %zu cache lines, %zu cached tracks\n",
      trackChanges(), stretches, std::chrono::duration<double>(scheduler.elapsed()).count(),
      wallSeconds, counts.pauseAndRewind, counts.resume,
      console->linesStartingWith("[Cache] ").size(), cache->size());

  EXPECT_GE(trackChanges(), kChanges);
  EXPECT_FALSE(controller->isChangingSampleRate().value());
  EXPECT_FALSE(controller->pendingTargetRate());
  EXPECT_GT(counts.pauseAndRewind, 0u);
  AudioFormatCache reloaded(defaults, scheduler);
  EXPECT_EQ(reloaded.size(), cache->size());
}

}  // namespace
}  // namespace quorvane
