/*
 * Reads the system's default output device, keeps its id and name in observable properties and
 * announces a change of id. The hardware's listener posts to the main executor, where the device
 * is read again and compared with the id held before. Starting and stopping the listener share
 * their flags under a mutex that is released while the hardware is called. Callbacks reach the
 * manager through a weak reference, so it must be owned by a shared pointer before monitoring
 * starts.
 */
#include "core/audio/audio_device_manager.hpp"

#include <utility>

#include "core/audio/audio_device_error.hpp"
#include "ports/audio_hardware_access.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {
constexpr AudioPropertyAddress kDefaultDeviceAddress =
    hal::globalAddress(kAudioHardwarePropertyDefaultOutputDevice);
constexpr const char* kUnknownDeviceName = "Unknown Device";
}  // namespace

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioHardware> hardware,
                                       Scheduler& scheduler, std::shared_ptr<Console> console)
    : hardware_(std::move(hardware)), scheduler_(scheduler), console_(std::move(console)) {
  updateDefaultDevice();
}

AudioDeviceManager::~AudioDeviceManager() {
  stopMonitoring();
}

AudioObjectId AudioDeviceManager::getDefaultOutputDevice(AudioHardware& hardware) {
  AudioObjectId device = 0;
  const OsStatus status =
      hal::readValue(hardware, kAudioObjectSystemObject, kDefaultDeviceAddress, device);
  if (status != kNoError) {
    throw AudioDeviceError::failedToGetDevice(status);
  }
  return device;
}

void AudioDeviceManager::updateDefaultDevice() {
  AudioObjectId device = 0;
  try {
    device = getDefaultOutputDevice(*hardware_);
  } catch (const AudioDeviceError& error) {
    // Both properties keep their last values, so a failed read does not look like a change of
    // device.
    console_->line(std::string("[AudioDeviceManager] Failed to update default device: ") +
                   error.what());
    return;
  }
  defaultOutputDeviceId_.set(device);
  defaultOutputDeviceName_.set(deviceName(device));
}

void AudioDeviceManager::startMonitoring() {
  {
    std::lock_guard lock(monitoringMutex_);
    if (isMonitoring_ || isStartingMonitoring_) {
      return;
    }
    // Marks the registration as under way, so a second call that comes while the lock is released
    // below does not add a second listener.
    isStartingMonitoring_ = true;
  }
  Executor& main = scheduler_.main();
  // The hardware calls the listener on the main executor; its work is handed on once more.
  auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [weakSelf = weak_from_this(), &main](std::span<const AudioPropertyAddress>) {
        postWeakly(main, weakSelf,
                   [](AudioDeviceManager& self) { self.handleDefaultDeviceChange(); });
      });
  // Outside the lock: an adapter may take a lock of its own here, under which its
  // callbacks read this manager.
  const OsStatus status = hardware_->addPropertyListener(kAudioObjectSystemObject,
                                                         kDefaultDeviceAddress, main, listener);
  {
    std::lock_guard lock(monitoringMutex_);
    // A refused registration clears this flag and leaves isMonitoring_ false, so a later call can
    // try again.
    isStartingMonitoring_ = false;
    if (status == kNoError) {
      deviceListenerToken_ = std::move(listener);
      isMonitoring_ = true;
    }
  }
  if (status != kNoError) {
    console_->line("[AudioDeviceManager] Failed to add device listener: " + std::to_string(status));
  }
}

void AudioDeviceManager::stopMonitoring() {
  AudioListenerToken token;
  {
    std::lock_guard lock(monitoringMutex_);
    if (!isMonitoring_ || !deviceListenerToken_) {
      return;
    }
    // Taking the token out under the lock lets one caller win: another call finds monitoring off
    // and returns, so the listener is removed once.
    token = std::exchange(deviceListenerToken_, nullptr);
    isMonitoring_ = false;
  }
  hardware_->removePropertyListener(kAudioObjectSystemObject, kDefaultDeviceAddress,
                                    scheduler_.main(), token);
}

std::string AudioDeviceManager::deviceName(AudioObjectId device) const {
  std::string name;
  const OsStatus status =
      hal::readText(*hardware_, device, hal::globalAddress(kAudioObjectPropertyName), name);
  return status == kNoError ? name : kUnknownDeviceName;
}

bool AudioDeviceManager::isMonitoring() const {
  std::lock_guard lock(monitoringMutex_);
  return isMonitoring_;
}

void AudioDeviceManager::handleDefaultDeviceChange() {
  // Must be read before the update overwrites it. A notification that leaves the id as it was
  // sends no event.
  const AudioObjectId previous = defaultOutputDeviceId_.value();
  updateDefaultDevice();
  const AudioObjectId current = defaultOutputDeviceId_.value();
  if (current != previous) {
    deviceChangePublisher_.send(current);
  }
}

}  // namespace quorvane
