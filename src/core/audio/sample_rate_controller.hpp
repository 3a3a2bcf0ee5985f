#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/audio/audio_device_manager.hpp"
#include "core/settings/device_settings.hpp"
#include "ports/audio_hardware.hpp"
#include "ports/logger.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/one_shot_continuation.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// How long the controller waits for the hardware.
struct SampleRateControllerTiming {
  Duration confirmationTimeout = seconds(3.0);
  /// The settle wait after a physical-format change on a device that does not confirm one,
  /// below and from 88.2 kHz on.
  Duration settle = seconds(0.8);
  Duration settleAtHighRates = seconds(1.2);
};

/// The one component that changes the output device's sample rate and bit depth. It picks
/// the offered rate nearest to the one wanted, changes the device and waits until the
/// hardware confirms it (a new physical format on a device that gives no confirmation of one:
/// a fixed settle); it also follows changes made elsewhere.
///
/// Its state lives on the main executor: a request reads and writes the hardware on the task
/// pool and hops to main to begin, confirm and end the change, where the listeners, the
/// time-outs and `refreshSampleRate()` run too; so no lock is held while the properties'
/// subscribers run. A request that waits for the hardware owns its confirmation and its
/// time-out; a newer request supersedes it at once.
class SampleRateController : public std::enable_shared_from_this<SampleRateController> {
 public:
  /// How the device's depth follows the tracks, asked at each request; exact where none.
  using BitDepthPolicy = std::function<BitDepthChanges()>;

  /// Builds the controller, subscribes to device changes, refreshes and adds its listeners.
  static std::shared_ptr<SampleRateController> create(
      std::shared_ptr<AudioDeviceManager> audioDeviceManager, Scheduler& scheduler,
      std::shared_ptr<SystemLog> systemLog, SampleRateControllerTiming timing = {},
      BitDepthPolicy bitDepthPolicy = {});
  ~SampleRateController();
  SampleRateController(const SampleRateController&) = delete;
  SampleRateController& operator=(const SampleRateController&) = delete;

  /// Sets the device to the offered rate nearest `sampleRate` and, when given, to
  /// `bitDepth`. Runs on the task pool whoever awaits it; returns once the change is
  /// confirmed, or throws `AudioDeviceError` or `SampleRateError`.
  Task<void> setAudioFormat(double sampleRate, std::optional<std::uint32_t> bitDepth);

  /// The physical format of the default device's first output stream.
  [[nodiscard]] AudioStreamBasicDescription getCurrentStreamFormat() const;
  /// The formats that stream can be set to; empty where the device does not tell.
  [[nodiscard]] std::vector<AudioStreamRangedDescription> getAvailablePhysicalFormats() const;
  /// The depth a request for `bitDepth` would set the device to (see depthToSet); none
  /// where the device serves it as it runs, or cannot take a depth that would.
  [[nodiscard]] std::optional<std::uint32_t> depthChangeFor(std::uint32_t bitDepth) const;
  /// Whether the device runs at `sampleRate` (within 1 Hz) with a depth that serves
  /// `bitDepth`, so that a request for them would change nothing; false where it cannot be
  /// read.
  [[nodiscard]] bool holdsFormat(double sampleRate, std::uint32_t bitDepth) const;
  /// Whether the default device offers `sampleRate` (within 1 Hz); false where it cannot be
  /// read.
  [[nodiscard]] bool offersRate(double sampleRate) const;
  /// Re-reads the hardware into the observable properties. On the main executor.
  void refreshSampleRate();

  [[nodiscard]] const ObservableProperty<double>& currentSampleRate() const {
    return currentSampleRate_;
  }
  [[nodiscard]] const ObservableProperty<std::uint32_t>& currentBitDepth() const {
    return currentBitDepth_;
  }
  [[nodiscard]] const ObservableProperty<bool>& isChangingSampleRate() const {
    return isChangingSampleRate_;
  }
  [[nodiscard]] const ObservableProperty<double>& confirmedSampleRate() const {
    return confirmedSampleRate_;
  }
  [[nodiscard]] const EventStream<double>& sampleRateChangePublisher() const {
    return sampleRateChangePublisher_;
  }
  [[nodiscard]] const std::shared_ptr<AudioDeviceManager>& audioDeviceManager() const {
    return audioDeviceManager_;
  }
  /// The rate a running change aims at; readable from any thread.
  [[nodiscard]] std::optional<double> pendingTargetRate() const;

 private:
  using Confirmation = OneShotContinuation<void>;
  using RequestId = std::uint64_t;

  /// A listener and the object it was registered on, so it is removed from there.
  struct ListenerRegistration {
    AudioObjectId object = 0;
    AudioPropertyAddress address;
    AudioListenerToken token;
  };
  /// The request that waits for the hardware to confirm its nominal rate, or with a depth its
  /// stream's physical format.
  struct WaitingRequest {
    RequestId id = 0;
    std::shared_ptr<Confirmation> confirmation;
    std::optional<std::uint32_t> bitDepth;
  };

  SampleRateController(std::shared_ptr<AudioDeviceManager> audioDeviceManager, Scheduler& scheduler,
                       std::shared_ptr<SystemLog> systemLog, SampleRateControllerTiming timing,
                       BitDepthPolicy bitDepthPolicy);

  [[nodiscard]] std::optional<std::uint32_t> depthChangeFor(
      std::uint32_t bitDepth, const std::optional<AudioStreamBasicDescription>& current) const;

  [[nodiscard]] std::vector<double> getSupportedSampleRates(AudioObjectId device) const;
  [[nodiscard]] double getCurrentSampleRate(AudioObjectId device) const;
  [[nodiscard]] std::vector<AudioObjectId> outputStreams(AudioObjectId device) const;
  [[nodiscard]] bool confirmsPhysicalFormats(AudioObjectId device) const;
  /// Writes the stream's physical format for `bitDepth` at `sampleRate`; false where the
  /// hardware keeps its depth (it refused, or has no stream to set), so that the rate is
  /// changed on its own.
  bool writePhysicalFormat(std::uint32_t bitDepth, AudioObjectId device, double sampleRate);
  void setPendingTargetRate(std::optional<double> rate);

  Task<bool> changeByPhysicalFormat(AudioObjectId device, double target, std::uint32_t bitDepth);
  /// Waits the fixed settle after a written format, for a device that gives no confirmation
  /// (main executor); false where the wait was cancelled.
  Task<bool> settleAfterPhysicalFormat(RequestId request, double target, std::uint32_t bitDepth);
  Task<void> changeByNominalRate(AudioObjectId device, double target);
  /// Waits for the request's confirmation, ends the change on main and throws its failure.
  Task<void> awaitConfirmation(std::shared_ptr<Confirmation> confirmation, RequestId request);
  Task<void> requestNominalSampleRate(double rate, AudioObjectId device, RequestId request);

  RequestId beginChange(double target, std::shared_ptr<Confirmation> confirmation,
                        std::optional<std::uint32_t> bitDepth = std::nullopt);
  void endChange(RequestId request);
  std::shared_ptr<Confirmation> takeWaiting(RequestId request);
  void armTimeout(RequestId request);
  void handleTimeout(RequestId request);
  [[nodiscard]] bool reachedTarget(const WaitingRequest& waiting, double target) const;
  void confirmIfReached();

  void handleSampleRateChange();
  void handleStreamFormatChange();
  void handleDeviceChange();
  void addSampleRateListener();
  void addStreamFormatListener(AudioObjectId device);
  void removeSampleRateListener();
  void observeDeviceChanges();
  AudioListenerToken makeListener(void (SampleRateController::*handler)());

  std::shared_ptr<AudioDeviceManager> audioDeviceManager_;
  AudioHardware& hardware_;
  Scheduler& scheduler_;
  Logger logger_;
  SampleRateControllerTiming timing_;
  BitDepthPolicy bitDepthPolicy_;

  ObservableProperty<double> currentSampleRate_{0};
  ObservableProperty<std::uint32_t> currentBitDepth_{0};
  ObservableProperty<bool> isChangingSampleRate_{false};
  ObservableProperty<double> confirmedSampleRate_{0};
  EventStream<double> sampleRateChangePublisher_;
  Cancellables cancellables_;

  // Only for readers on other threads; set on main, never held while anything is called.
  mutable std::mutex pendingTargetRateMutex_;
  /// The last refresh found no output device: said once, until one is back.
  std::atomic<bool> deviceMissing_{false};
  std::optional<double> pendingTargetRate_;

  // On the main executor.
  std::optional<WaitingRequest> sampleRateChangeContinuation_;
  RequestId lastRequest_ = 0;
  RequestId activeRequest_ = 0;
  std::optional<ListenerRegistration> sampleRateListenerToken_;
  std::optional<ListenerRegistration> streamFormatListenerToken_;
};

}  // namespace quorvane
