/*
 * Wires up a playback stack for tests, with simulated player and hardware at its edges and time
 * that moves on request. The parts share one scheduler from the base fixture, so a single advance
 * drives the player, the service's timer, rate changes and settling together. Parts that need only
 * earlier members are built by their initialisers; the controller and the engine are made in the
 * constructor body, once the DAC exists and monitoring has begun.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/simulated_music_player.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/playback/music_player_service.hpp"
#include "core/playback/playback_coordinator.hpp"
#include "core/playback/transition_engine.hpp"
#include "core/settings/app_settings.hpp"
#include "fixtures/audio_fixture.hpp"
#include "fixtures/task_probe.hpp"

namespace quorvane::testing {

using namespace std::chrono_literals;

// The length of 3 s, shared by these songs, lets a whole track play out within a short advance.
inline const Song kHiRes{"2001", "Glass Harbour", "Mira Vale", 3.0,
                         std::vector{AudioVariant::lossless, AudioVariant::highResolutionLossless}};
inline const Song kLossless{"2002", "Paper Moons", "Mira Vale", 3.0,
                            std::vector{AudioVariant::lossless}};
inline const Song kLossy{"2003", "Static Bloom", "Odd Hours", 3.0,
                         std::vector{AudioVariant::lossyStereo}};
inline const Song kCached{"2004", "North Window", "Odd Hours", 3.0,
                          std::vector{AudioVariant::lossyStereo}};
inline const Song kEcho{"2005", "Echo Field", "Odd Hours", 3.0,
                        std::vector{AudioVariant::lossless}};
// Left out of the catalogue given to the player below, so fetching its variants fails.
inline const Song kUnlisted{"2999", "Not In The Catalogue", "Nobody", 3.0, std::nullopt};

/// In-app playback over virtual time: a simulated player, a simulated DAC at 44.1 kHz /
/// 16-bit whose rate changes confirm after 10 ms, a controller with short settles, the
/// settings (gap mode on, 500 ms) and a format cache, and the engine built over them.
class PlaybackFixture : public AudioFixture {
 protected:
  // The DAC is added before monitoring starts, so it is present from the beginning. Its 10 ms
  // confirmation lies far inside the 1 s timeout; with the 20 ms settle a rate change takes about
  // 30 ms, or 40 ms where the high-rate settle applies.
  PlaybackFixture() {
    dac = addDevice("DAC", singleRates({44100, 48000, 88200, 96000}), 44100, 16);
    hardware->setRateConfirmation(dac, RateConfirmation::after(10ms));
    manager->startMonitoring();
    controller = SampleRateController::create(
        manager, scheduler, systemLog,
        SampleRateControllerTiming{
            .confirmationTimeout = 1s, .settle = 20ms, .settleAtHighRates = 30ms});
    // The 500 ms gap keeps a transition open long enough for a test to act in the middle of it.
    settings->consistentGapEnabled.set(true);
    settings->gapDurationMs.set(500);
    engine = TransitionEngine::create(service, controller, settings, cache, scheduler, console);
  }

  // Coordinators from repeated calls share the same service, engine and cache, so what one changes
  // there the others can see.
  std::shared_ptr<PlaybackCoordinator> makeCoordinator() {
    return PlaybackCoordinator::create(service, engine, manager, controller, settings, cache,
                                       scheduler, console);
  }

  /// Advances virtual time in small steps until `outcome` is finished or `limit` passed;
  /// returns the time it took.
  template <typename T>
  Duration finish(const std::shared_ptr<TaskOutcome<T>>& outcome, Duration limit = 10s) {
    const auto start = scheduler.now();
    // A task that has already finished returns 0. Reaching the limit is not reported as a failure,
    // so callers must check finished themselves.
    while (!outcome->finished && scheduler.now() - start < limit) {
      scheduler.advance(1ms);
    }
    return scheduler.now() - start;
  }

  [[nodiscard]] AudioStreamBasicDescription dacFormat() const {
    return hardware->physicalFormat(firstStream(dac));
  }
  [[nodiscard]] std::vector<std::string> lines(std::string_view prefix) const {
    return console->linesStartingWith(prefix);
  }

  AudioObjectId dac = 0;
  std::shared_ptr<SimulatedMusicPlayer> player = std::make_shared<SimulatedMusicPlayer>(
      scheduler, std::vector{kHiRes, kLossless, kLossy, kCached, kEcho},
      SimulatedMusicPlayerTiming{.prepare = 50ms, .play = 10ms, .loadVariants = 20ms});
  // Has to stay below the player: an earlier position would read a pointer that is not yet
  // constructed.
  std::shared_ptr<MusicPlayerService> service =
      MusicPlayerService::create(player, scheduler, console);
  std::shared_ptr<AudioDeviceManager> manager =
      std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  std::shared_ptr<SampleRateController> controller;
  // One store backs both the settings and the format cache.
  std::shared_ptr<InMemoryDefaultsStore> defaults = std::make_shared<InMemoryDefaultsStore>();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
  std::shared_ptr<AudioFormatCache> cache = std::make_shared<AudioFormatCache>(defaults, scheduler);
  std::shared_ptr<TransitionEngine> engine;
};

}  // namespace quorvane::testing
