/*
 * Tests how AudioDeviceManager follows the default output device of simulated hardware. The
 * manager reads id and name when it is created and, once monitoring is started, keeps them current
 * through a hardware listener. Listener work is queued on the scheduler, so tests change the
 * hardware, call runUntilIdle() and only then look at the results. Failures are injected per
 * hardware call and property and must be set before the call they are meant to hit.
 */
#include "core/audio/audio_device_manager.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "core/audio/audio_device_error.hpp"
#include "fixtures/audio_fixture.hpp"

namespace quorvane {
namespace {

class AudioDeviceManagerTest : public testing::AudioFixture {
 protected:
  std::shared_ptr<AudioDeviceManager> makeManager() {
    return std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
  }
  // Counts on the hardware side, so it also works after the manager has been destroyed.
  std::size_t deviceListeners() const {
    return hardware->listenerCount(kAudioObjectSystemObject,
                                   kAudioHardwarePropertyDefaultOutputDevice);
  }
};

TEST_F(AudioDeviceManagerTest, ReadsTheDefaultDeviceAndItsNameAtCreation) {
  addDevice("Built-in Output", testing::singleRates({44100}), 44100, 16, false);
  // The USB DAC is expected as the default: it is added without the trailing false that the
  // built-in output gets.
  const AudioObjectId usb = addDevice("USB DAC", testing::singleRates({96000}), 96000, 24);
  auto manager = makeManager();
  EXPECT_EQ(manager->defaultOutputDeviceId().value(), usb);
  EXPECT_EQ(manager->defaultOutputDeviceName().value(), "USB DAC");
  EXPECT_EQ(AudioDeviceManager::getDefaultOutputDevice(*hardware), usb);
}

TEST_F(AudioDeviceManagerTest, NoDefaultDeviceIsIdZeroPassedOnUnchanged) {
  auto manager = makeManager();
  EXPECT_EQ(manager->defaultOutputDeviceId().value(), 0u);
  // The read succeeded and gave id 0, whose name cannot be found: "Unknown Device". When the read
  // itself fails, the name stays at its initial "Unknown", as the next test shows.
  EXPECT_EQ(manager->defaultOutputDeviceName().value(), "Unknown Device");
  EXPECT_EQ(AudioDeviceManager::getDefaultOutputDevice(*hardware), 0u);
}

TEST_F(AudioDeviceManagerTest, AnUnreadableDefaultDeviceKeepsTheValuesAndSaysSo) {
  // Set before makeManager(), because the manager already reads the device while it is being
  // created.
  hardware->failCalls(HalCall::get, kAudioHardwarePropertyDefaultOutputDevice, -50);
  auto manager = makeManager();
  EXPECT_EQ(manager->defaultOutputDeviceId().value(), 0u);
  EXPECT_EQ(manager->defaultOutputDeviceName().value(), "Unknown");
  EXPECT_EQ(console->lines(),
            std::vector<std::string>{"[AudioDeviceManager] Failed to update default device: "
                                     "failedToGetDevice(-50)"});
  // The static function has no previous value to keep, so it throws the error with the hardware's
  // status, where the manager only writes a console line.
  try {
    AudioDeviceManager::getDefaultOutputDevice(*hardware);
    FAIL() << "expected an error";
  } catch (const AudioDeviceError& error) {
    EXPECT_EQ(error.errorCase(), AudioDeviceError::Case::failedToGetDevice);
    EXPECT_EQ(error.status(), -50);
  }
}

TEST_F(AudioDeviceManagerTest, AnUnreadableNameIsUnknownDevice) {
  // The device has no name to read. Its id must still be taken over; only the name falls back.
  const AudioObjectId device = hardware->addDevice(SimulatedDevice{std::nullopt, {}, 44100, {}});
  hardware->setDefaultOutputDevice(device);
  auto manager = makeManager();
  EXPECT_EQ(manager->defaultOutputDeviceId().value(), device);
  EXPECT_EQ(manager->defaultOutputDeviceName().value(), "Unknown Device");
}

TEST_F(AudioDeviceManagerTest, SwitchingTheDefaultDeviceSendsOneEventOnTheMainExecutor) {
  addDevice("Speakers", testing::singleRates({48000}), 48000, 16);
  const AudioObjectId headphones =
      addDevice("Headphones", testing::singleRates({44100}), 44100, 16, false);
  auto manager = makeManager();
  manager->startMonitoring();
  std::vector<AudioObjectId> events;
  bool onMain = false;
  Subscription subscription = manager->deviceChangePublisher().sink([&](const AudioObjectId& id) {
    events.push_back(id);
    // Recorded inside the callback, as the executor is only current while it runs.
    onMain = scheduler.main().isCurrent();
  });

  hardware->setDefaultOutputDevice(headphones);
  scheduler.runUntilIdle();

  EXPECT_EQ(events, std::vector<AudioObjectId>{headphones});
  EXPECT_TRUE(onMain);
  EXPECT_EQ(manager->defaultOutputDeviceName().value(), "Headphones");
}

TEST_F(AudioDeviceManagerTest, ANotificationThatLeavesTheDeviceUnchangedSendsNothing) {
  const AudioObjectId speakers = addDevice("Speakers", testing::singleRates({48000}), 48000, 16);
  auto manager = makeManager();
  manager->startMonitoring();
  int events = 0;
  Subscription subscription =
      manager->deviceChangePublisher().sink([&](const AudioObjectId&) { ++events; });
  // Speakers is the default already, so the id read again equals the stored one and no event may
  // follow.
  hardware->setDefaultOutputDevice(speakers);
  scheduler.runUntilIdle();
  EXPECT_EQ(events, 0);
}

TEST_F(AudioDeviceManagerTest, MonitoringRegistersOneListenerAndRemovesIt) {
  auto manager = makeManager();
  manager->startMonitoring();
  // A second start must not register a second listener, or each change would be handled twice.
  manager->startMonitoring();
  EXPECT_EQ(deviceListeners(), 1u);
  EXPECT_TRUE(manager->isMonitoring());
  manager->stopMonitoring();
  EXPECT_EQ(deviceListeners(), 0u);
  manager->startMonitoring();
  // Destroyed while still monitoring: the manager has to remove its listener without a
  // stopMonitoring() call.
  manager.reset();
  EXPECT_EQ(deviceListeners(), 0u);
}

TEST_F(AudioDeviceManagerTest, AFailedRegistrationIsReportedAndRetriedLater) {
  auto manager = makeManager();
  hardware->failCalls(HalCall::addListener, kAudioHardwarePropertyDefaultOutputDevice, -66);
  manager->startMonitoring();
  // Staying false after the failure is what lets the later startMonitoring() try again instead of
  // returning as already started.
  EXPECT_FALSE(manager->isMonitoring());
  EXPECT_EQ(console->lines(),
            std::vector<std::string>{"[AudioDeviceManager] Failed to add device listener: -66"});
  hardware->clearFailures();
  manager->startMonitoring();
  EXPECT_TRUE(manager->isMonitoring());
  EXPECT_EQ(deviceListeners(), 1u);
}

TEST_F(AudioDeviceManagerTest, AListenerCallAfterTheManagerIsGoneDoesNothing) {
  const AudioObjectId other = addDevice("Other", {}, 44100, 16, false);
  addDevice("Speakers", {}, 48000, 16);
  auto manager = makeManager();
  manager->startMonitoring();
  hardware->setDefaultOutputDevice(other);  // queued for the main executor
  manager.reset();
  // Runs the queued notification with its manager gone. There is nothing to compare; the test
  // passes if the call touches no destroyed object, which a memory checker would show.
  scheduler.runUntilIdle();
}

}  // namespace
}  // namespace quorvane
