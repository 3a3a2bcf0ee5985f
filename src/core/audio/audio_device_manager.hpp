#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ports/audio_hardware.hpp"
#include "ports/console.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Knows the default output device and tells when it changes. Change events come on the
/// main executor.
class AudioDeviceManager : public std::enable_shared_from_this<AudioDeviceManager> {
 public:
  /// Reads the default device and its name once.
  AudioDeviceManager(std::shared_ptr<AudioHardware> hardware, Scheduler& scheduler,
                     std::shared_ptr<Console> console);
  ~AudioDeviceManager();
  AudioDeviceManager(const AudioDeviceManager&) = delete;
  AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

  /// The default output device's id, 0 when there is none; throws
  /// `AudioDeviceError::failedToGetDevice` when it cannot be read. Touches no state.
  static AudioObjectId getDefaultOutputDevice(AudioHardware& hardware);

  void updateDefaultDevice();
  /// Registers the default-device listener; does nothing while it is registered.
  void startMonitoring();
  void stopMonitoring();
  /// The device's name, or "Unknown Device" when it cannot be read.
  [[nodiscard]] std::string deviceName(AudioObjectId device) const;

  [[nodiscard]] const ObservableProperty<AudioObjectId>& defaultOutputDeviceId() const {
    return defaultOutputDeviceId_;
  }
  [[nodiscard]] const ObservableProperty<std::string>& defaultOutputDeviceName() const {
    return defaultOutputDeviceName_;
  }
  [[nodiscard]] const EventStream<AudioObjectId>& deviceChangePublisher() const {
    return deviceChangePublisher_;
  }
  [[nodiscard]] bool isMonitoring() const;

  [[nodiscard]] AudioHardware& hardware() const { return *hardware_; }

 private:
  void handleDefaultDeviceChange();

  std::shared_ptr<AudioHardware> hardware_;
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;

  ObservableProperty<AudioObjectId> defaultOutputDeviceId_{0};
  ObservableProperty<std::string> defaultOutputDeviceName_{"Unknown"};
  EventStream<AudioObjectId> deviceChangePublisher_;
  // Guards the three below; never held while the hardware is called.
  mutable std::mutex monitoringMutex_;
  AudioListenerToken deviceListenerToken_;
  bool isMonitoring_ = false;
  bool isStartingMonitoring_ = false;
};

}  // namespace quorvane
