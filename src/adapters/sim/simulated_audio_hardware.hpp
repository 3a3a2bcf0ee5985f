#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ports/audio_hardware.hpp"

namespace quorvane {

/// An output stream of a simulated device.
struct SimulatedStream {
  AudioStreamBasicDescription format;
  /// Bit depths a physical-format write is refused for.
  std::set<std::uint32_t> refusedBitDepths;
};

/// A simulated device as it is first plugged in.
struct SimulatedDevice {
  /// Empty: the name cannot be read.
  std::optional<std::string> name;
  std::vector<AudioValueRange> offeredRates;
  double nominalRate = 44100;
  std::vector<SimulatedStream> outputStreams;
  /// Whether it runs, for a device that tells (and so confirms a new physical format as its
  /// stream reads it); none for one that does not.
  std::optional<bool> running = std::nullopt;
};

/// How a device answers an accepted nominal-rate write.
struct RateConfirmation {
  enum class Kind { afterDelay, never, atOtherRate };
  Kind kind = Kind::afterDelay;
  Duration delay{0};
  double otherRate = 0;

  static RateConfirmation after(Duration delay) { return {Kind::afterDelay, delay, 0}; }
  static RateConfirmation never() { return {Kind::never, Duration{0}, 0}; }
  static RateConfirmation atRate(double rate, Duration delay) {
    return {Kind::atOtherRate, delay, rate};
  }
};

/// Calls of the hardware interface, for failure injection.
enum class HalCall { getSize, get, set, addListener, removeListener };

/// Integer linear PCM with the usual byte counts: the physical format of most devices.
AudioStreamBasicDescription linearPcmFormat(double sampleRate, std::uint32_t bitsPerChannel,
                                            std::uint32_t channels = 2);

/// Audio hardware in memory: devices with names, offered rates, output streams and physical
/// formats, and a default output device. Changes take effect after a settable delay on the
/// hardware's own queue and are announced to listeners on their queues, as a real device
/// does. Tests and the demo also change things "from another program" and make calls fail.
class SimulatedAudioHardware final : public AudioHardware,
                                     public std::enable_shared_from_this<SimulatedAudioHardware> {
 public:
  /// `halQueue` is where delayed hardware changes happen. Create it with make_shared:
  /// delayed changes hold it weakly.
  explicit SimulatedAudioHardware(Executor& halQueue);

  // AudioHardware
  OsStatus getPropertyDataSize(AudioObjectId object, const AudioPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OsStatus getPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
  OsStatus setPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                           std::uint32_t dataSize, const void* data) override;
  OsStatus addPropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                               Executor& queue, const AudioListenerToken& listener) override;
  OsStatus removePropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                                  Executor& queue, const AudioListenerToken& listener) override;

  // Set-up
  AudioObjectId addDevice(const SimulatedDevice& device);
  void setRateConfirmation(AudioObjectId device, RateConfirmation confirmation);
  /// Makes every `call` of `selector` fail with `status` until cleared.
  void failCalls(HalCall call, std::uint32_t selector, OsStatus status);
  void clearFailures();

  // Changes made by another program: take effect and notify at once.
  void setDefaultOutputDevice(AudioObjectId device);
  void changeNominalRateElsewhere(AudioObjectId device, double rate);
  void changePhysicalFormatElsewhere(AudioObjectId stream,
                                     const AudioStreamBasicDescription& format);

  // Inspection
  [[nodiscard]] AudioObjectId defaultOutputDevice() const;
  [[nodiscard]] double nominalRate(AudioObjectId device) const;
  [[nodiscard]] AudioStreamBasicDescription physicalFormat(AudioObjectId stream) const;
  [[nodiscard]] std::vector<AudioObjectId> outputStreams(AudioObjectId device) const;
  [[nodiscard]] std::vector<double> nominalRateWrites(AudioObjectId device) const;
  [[nodiscard]] std::vector<AudioStreamBasicDescription> physicalFormatWrites(
      AudioObjectId stream) const;
  [[nodiscard]] std::size_t listenerCount(AudioObjectId object, std::uint32_t selector) const;

 private:
  struct Device {
    std::optional<std::string> name;
    std::vector<AudioValueRange> offeredRates;
    double nominalRate = 0;
    std::vector<AudioObjectId> streams;
    std::optional<bool> running;
    RateConfirmation confirmation;
    std::vector<double> rateWrites;
  };
  struct Stream {
    AudioObjectId device = 0;
    AudioStreamBasicDescription format;
    std::set<std::uint32_t> refusedBitDepths;
    std::vector<AudioStreamBasicDescription> formatWrites;
  };
  struct Listener {
    AudioObjectId object;
    AudioPropertyAddress address;
    Executor* queue;
    AudioListenerToken token;
  };
  using Bytes = std::vector<std::uint8_t>;

  std::optional<OsStatus> injectedFailure(HalCall call, std::uint32_t selector) const;
  OsStatus readLocked(AudioObjectId object, const AudioPropertyAddress& address,
                      Bytes& value) const;
  OsStatus writeNominalRate(AudioObjectId device, std::uint32_t dataSize, const void* data);
  OsStatus writePhysicalFormat(AudioObjectId stream, std::uint32_t dataSize, const void* data);
  void applyRateLater(AudioObjectId device, double rate, Duration delay);
  void applyRateNow(AudioObjectId device, double rate);
  void notify(AudioObjectId object, const AudioPropertyAddress& address);

  Executor& halQueue_;
  mutable std::mutex mutex_;
  AudioObjectId nextId_ = 2;
  AudioObjectId defaultOutputDevice_ = 0;
  std::map<AudioObjectId, Device> devices_;
  std::map<AudioObjectId, Stream> streams_;
  std::vector<Listener> listeners_;
  std::map<std::pair<HalCall, std::uint32_t>, OsStatus> failures_;
};

}  // namespace quorvane
