/*
 * Wires the follower to simulated audio and in-memory storage, all sharing the fixture's
 * scheduler. A test calls startAudio() first, which fills in the device, manager and controller,
 * and then makeFollower(), which hands that controller to the new follower. The cache, database
 * and format service exist from construction.
 */
#pragma once

#include <memory>

#include "follower/media_remote_controller.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/in_memory_document_database.hpp"
#include "support/audio_fixture.hpp"

namespace quorvane::testing {

/// The follower's world on virtual time: a simulated DAC as the default device with its
/// manager and controller, an in-memory format cache and shared database.
class FollowerFixture : public AudioFixture {
 protected:
  void startAudio(Duration confirmationDelay) {
    device = addDevice("DAC", singleRates({44100, 48000, 88200, 96000, 192000}), 44100, 16);
    // The delay is set by device id, so the device has to be added first.
    hardware->setRateConfirmation(device, RateConfirmation::after(confirmationDelay));
    manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
    manager->startMonitoring();
    controller = SampleRateController::create(manager, scheduler, systemLog);
  }

  std::shared_ptr<MediaRemoteController> makeFollower(std::shared_ptr<MusicApp> music,
                                                      std::shared_ptr<LogStore> logStore) {
    auto made = MediaRemoteController::create(
        {std::move(music), scheduler, cache, firebase, std::move(logStore), console});
    // Before startAudio() has run, the controller passed here is still null.
    made->setSampleRateController(controller);
    return made;
  }

  AudioStreamBasicDescription deviceFormat() const {
    return hardware->physicalFormat(firstStream(device));
  }

  AudioObjectId device = 0;
  // Members are initialised in declaration order: the cache and database must stay above the
  // format service, which is built from both.
  std::shared_ptr<AudioFormatCache> cache =
      std::make_shared<AudioFormatCache>(std::make_shared<InMemoryDefaultsStore>(), scheduler);
  std::shared_ptr<InMemoryDocumentDatabase> database =
      std::make_shared<InMemoryDocumentDatabase>(scheduler.main());
  std::shared_ptr<FirebaseFormatService> firebase =
      FirebaseFormatService::create(database, cache, scheduler, console, systemLog);
  std::shared_ptr<AudioDeviceManager> manager;
  std::shared_ptr<SampleRateController> controller;
  // Declared last, so this reference is released before those to the objects above it.
  std::shared_ptr<MediaRemoteController> follower;
};

}  // namespace quorvane::testing
