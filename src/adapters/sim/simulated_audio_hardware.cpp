/*
 * Answers audio property calls from maps of devices and streams held in memory and guarded by one
 * mutex. Each property call first looks for an injected failure, and a hit returns before any
 * state is touched. Reads go through one routine that encodes the value as bytes; accepted writes
 * are logged, then take effect at once or through a task on the hardware queue. Changes are made
 * under the lock and announced after its release, by posting to the queue each listener registered
 * with. The mutex is not recursive, so helpers that lock for themselves must be called without it.
 */
#include "adapters/sim/simulated_audio_hardware.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvane {
namespace {

// Core Audio's format bits for signed integer (0x4) and packed (0x8) samples. The float and
// big-endian bits stay clear.
constexpr std::uint32_t kSignedIntegerPackedFlags = 0x4 | 0x8;

// Picks out the selectors whose value is a single scalar or struct, for which a short buffer is an
// error. Names and lists are cut to the buffer instead.
bool isFixedSize(std::uint32_t selector) {
  return selector == kAudioHardwarePropertyDefaultOutputDevice ||
         selector == kAudioDevicePropertyNominalSampleRate ||
         selector == kAudioDevicePropertyDeviceIsRunningSomewhere ||
         selector == kAudioStreamPropertyPhysicalFormat;
}

constexpr AudioPropertyAddress kDefaultDeviceAddress{kAudioHardwarePropertyDefaultOutputDevice,
                                                     kAudioObjectPropertyScopeGlobal,
                                                     kAudioObjectPropertyElementMain};
constexpr AudioPropertyAddress kNominalRateAddress{kAudioDevicePropertyNominalSampleRate,
                                                   kAudioObjectPropertyScopeGlobal,
                                                   kAudioObjectPropertyElementMain};
constexpr AudioPropertyAddress kPhysicalFormatAddress{kAudioStreamPropertyPhysicalFormat,
                                                      kAudioObjectPropertyScopeGlobal,
                                                      kAudioObjectPropertyElementMain};

}  // namespace

AudioStreamBasicDescription linearPcmFormat(double sampleRate, std::uint32_t bitsPerChannel,
                                            std::uint32_t channels) {
  // The division comes first, so only whole bytes count: 24 bits in 2 channels give 24 / 8 * 2 = 6
  // bytes.
  const std::uint32_t bytesPerFrame = bitsPerChannel / 8 * channels;
  return AudioStreamBasicDescription{
      .mSampleRate = sampleRate,
      .mFormatID = kAudioFormatLinearPCM,
      .mFormatFlags = kSignedIntegerPackedFlags,
      .mBytesPerPacket = bytesPerFrame,
      .mFramesPerPacket = 1,
      .mBytesPerFrame = bytesPerFrame,
      .mChannelsPerFrame = channels,
      .mBitsPerChannel = bitsPerChannel,
      .mReserved = 0,
  };
}

SimulatedAudioHardware::SimulatedAudioHardware(Executor& halQueue) : halQueue_(halQueue) {}

OsStatus SimulatedAudioHardware::getPropertyDataSize(AudioObjectId object,
                                                     const AudioPropertyAddress& address,
                                                     std::uint32_t& dataSize) {
  // The failure lookup locks the mutex itself, so it has to finish before the lock below is taken.
  if (auto failure = injectedFailure(HalCall::getSize, address.selector)) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  Bytes value;
  const OsStatus status = readLocked(object, address, value);
  // On failure the caller's size is left as it was. The size is a snapshot: a list or name may
  // differ by the time the data is fetched.
  if (status == kNoError) {
    dataSize = static_cast<std::uint32_t>(value.size());
  }
  return status;
}

OsStatus SimulatedAudioHardware::getPropertyData(AudioObjectId object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t& dataSize, void* data) {
  if (auto failure = injectedFailure(HalCall::get, address.selector)) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  Bytes value;
  if (const OsStatus status = readLocked(object, address, value); status != kNoError) {
    return status;
  }
  // A 4-byte buffer for the 8-byte nominal rate is refused here; a larger buffer than needed is
  // accepted.
  if (isFixedSize(address.selector) && dataSize < value.size()) {
    return kAudioHardwareBadPropertySizeError;
  }
  // The cut is by bytes and adds no terminator: a 10-byte name read into a 4-byte buffer yields
  // its first 4 bytes and still succeeds.
  const auto copied = static_cast<std::uint32_t>(std::min<std::size_t>(dataSize, value.size()));
  // With nothing to copy, the data pointer is not used at all, since memcpy requires valid
  // pointers even for a length of zero.
  if (copied > 0) {
    std::memcpy(data, value.data(), copied);
  }
  // The size goes in as the buffer's capacity and comes back as the number of bytes written.
  dataSize = copied;
  return kNoError;
}

OsStatus SimulatedAudioHardware::setPropertyData(AudioObjectId object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t dataSize, const void* data) {
  if (auto failure = injectedFailure(HalCall::set, address.selector)) {
    return *failure;
  }
  // Just two properties can be written. The write helpers take the mutex themselves, so it must
  // not be held here.
  if (address.selector == kAudioDevicePropertyNominalSampleRate) {
    return writeNominalRate(object, dataSize, data);
  }
  if (address.selector == kAudioStreamPropertyPhysicalFormat) {
    return writePhysicalFormat(object, dataSize, data);
  }
  return kAudioHardwareIllegalOperationError;
}

OsStatus SimulatedAudioHardware::addPropertyListener(AudioObjectId object,
                                                     const AudioPropertyAddress& address,
                                                     Executor& queue,
                                                     const AudioListenerToken& listener) {
  if (auto failure = injectedFailure(HalCall::addListener, address.selector)) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  // The object must exist, but whether it has the property is not checked.
  if (object != kAudioObjectSystemObject && !devices_.contains(object) &&
      !streams_.contains(object)) {
    return kAudioHardwareBadObjectError;
  }
  // Duplicates are kept: a listener added twice is told twice of each change and needs two
  // removals. The queue is held as a plain pointer, so it must outlive the registration.
  listeners_.push_back(Listener{object, address, &queue, listener});
  return kNoError;
}

OsStatus SimulatedAudioHardware::removePropertyListener(AudioObjectId object,
                                                        const AudioPropertyAddress& address,
                                                        Executor& queue,
                                                        const AudioListenerToken& listener) {
  if (auto failure = injectedFailure(HalCall::removeListener, address.selector)) {
    return *failure;
  }
  std::lock_guard lock(mutex_);
  // Object, full address, queue and token must all match, and one entry goes per call. A
  // notification already posted still arrives after removal, because its task holds its own token.
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.object == object && l.address == address && l.queue == &queue && l.token == listener;
  });
  if (found == listeners_.end()) {
    return kAudioHardwareIllegalOperationError;
  }
  listeners_.erase(found);
  return kNoError;
}

AudioObjectId SimulatedAudioHardware::addDevice(const SimulatedDevice& device) {
  std::lock_guard lock(mutex_);
  // Devices and streams draw on one counter, so an id is found in one map at most. The first
  // device added, with two streams, gets 2 and its streams 3 and 4.
  const AudioObjectId deviceId = nextId_++;
  Device& stored = devices_[deviceId];
  stored.name = device.name;
  stored.offeredRates = device.offeredRates;
  stored.nominalRate = device.nominalRate;
  stored.running = device.running;
  for (const auto& stream : device.outputStreams) {
    const AudioObjectId streamId = nextId_++;
    streams_[streamId] = Stream{deviceId, stream.format, stream.refusedBitDepths, {}};
    stored.streams.push_back(streamId);
  }
  return deviceId;
}

void SimulatedAudioHardware::setRateConfirmation(AudioObjectId device,
                                                 RateConfirmation confirmation) {
  std::lock_guard lock(mutex_);
  // An unknown device throws std::out_of_range. Rate changes already queued keep the delay and
  // rate they were posted with.
  devices_.at(device).confirmation = confirmation;
}

void SimulatedAudioHardware::failCalls(HalCall call, std::uint32_t selector, OsStatus status) {
  std::lock_guard lock(mutex_);
  // The key holds no object, so the failure hits this selector on all objects. A second call for
  // the same pair replaces the status.
  failures_[{call, selector}] = status;
}

void SimulatedAudioHardware::clearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// The inner block ends the lock before notify takes it again. The id is not checked, and listeners
// are told even if the device stays the same.
void SimulatedAudioHardware::setDefaultOutputDevice(AudioObjectId device) {
  {
    std::lock_guard lock(mutex_);
    defaultOutputDevice_ = device;
  }
  notify(kAudioObjectSystemObject, kDefaultDeviceAddress);
}

// Skips the hardware queue and the write log, but still moves the streams' formats to the new
// rate.
void SimulatedAudioHardware::changeNominalRateElsewhere(AudioObjectId device, double rate) {
  applyRateNow(device, rate);
}

void SimulatedAudioHardware::changePhysicalFormatElsewhere(
    AudioObjectId stream, const AudioStreamBasicDescription& format) {
  {
    std::lock_guard lock(mutex_);
    // Only the stream changes: the device's nominal rate stays put even if this format has
    // another, and no write is logged.
    streams_.at(stream).format = format;
  }
  notify(stream, kPhysicalFormatAddress);
}

AudioObjectId SimulatedAudioHardware::defaultOutputDevice() const {
  std::lock_guard lock(mutex_);
  return defaultOutputDevice_;
}

// Like the other getters that take a device or stream id, this throws std::out_of_range for an
// unknown one and returns a copy.
double SimulatedAudioHardware::nominalRate(AudioObjectId device) const {
  std::lock_guard lock(mutex_);
  return devices_.at(device).nominalRate;
}

AudioStreamBasicDescription SimulatedAudioHardware::physicalFormat(AudioObjectId stream) const {
  std::lock_guard lock(mutex_);
  return streams_.at(stream).format;
}

std::vector<AudioObjectId> SimulatedAudioHardware::outputStreams(AudioObjectId device) const {
  std::lock_guard lock(mutex_);
  return devices_.at(device).streams;
}

// Lists the rates as they were asked for, including those the device ignored or answered with
// another rate.
std::vector<double> SimulatedAudioHardware::nominalRateWrites(AudioObjectId device) const {
  std::lock_guard lock(mutex_);
  return devices_.at(device).rateWrites;
}

std::vector<AudioStreamBasicDescription> SimulatedAudioHardware::physicalFormatWrites(
    AudioObjectId stream) const {
  std::lock_guard lock(mutex_);
  return streams_.at(stream).formatWrites;
}

std::size_t SimulatedAudioHardware::listenerCount(AudioObjectId object,
                                                  std::uint32_t selector) const {
  std::lock_guard lock(mutex_);
  // Compares the selector but not scope or element, the same match that notify uses.
  return static_cast<std::size_t>(std::count_if(
      listeners_.begin(), listeners_.end(),
      [&](const Listener& l) { return l.object == object && l.address.selector == selector; }));
}

std::optional<OsStatus> SimulatedAudioHardware::injectedFailure(HalCall call,
                                                                std::uint32_t selector) const {
  std::lock_guard lock(mutex_);
  auto found = failures_.find({call, selector});
  if (found == failures_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// The caller must hold the mutex. Only the selector of the address counts; scope and element are
// ignored. A known object without the property gives an unknown-property error, an unknown id a
// bad-object error.
OsStatus SimulatedAudioHardware::readLocked(AudioObjectId object,
                                            const AudioPropertyAddress& address,
                                            Bytes& value) const {
  if (object == kAudioObjectSystemObject) {
    if (address.selector != kAudioHardwarePropertyDefaultOutputDevice) {
      return kAudioHardwareUnknownPropertyError;
    }
    value = propertyBytesOf(defaultOutputDevice_);
    return kNoError;
  }
  if (auto device = devices_.find(object); device != devices_.end()) {
    const Device& d = device->second;
    switch (address.selector) {
      case kAudioObjectPropertyName:
        if (!d.name) {
          return kAudioHardwareUnknownPropertyError;
        }
        value.assign(d.name->begin(), d.name->end());
        return kNoError;
      case kAudioDevicePropertyNominalSampleRate:
        value = propertyBytesOf(d.nominalRate);
        return kNoError;
      case kAudioDevicePropertyAvailableNominalSampleRates:
        value = propertyBytesOf(d.offeredRates);
        return kNoError;
      case kAudioDevicePropertyStreams:
        value = propertyBytesOf(d.streams);
        return kNoError;
      case kAudioDevicePropertyDeviceIsRunningSomewhere:
        if (!d.running) {
          return kAudioHardwareUnknownPropertyError;
        }
        // Sent as a 32-bit 0 or 1, not as a one-byte bool, so the reader must supply four bytes.
        value = propertyBytesOf(static_cast<std::uint32_t>(*d.running ? 1 : 0));
        return kNoError;
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  if (auto stream = streams_.find(object); stream != streams_.end()) {
    if (address.selector != kAudioStreamPropertyPhysicalFormat) {
      return kAudioHardwareUnknownPropertyError;
    }
    value = propertyBytesOf(stream->second.format);
    return kNoError;
  }
  return kAudioHardwareBadObjectError;
}

OsStatus SimulatedAudioHardware::writeNominalRate(AudioObjectId device, std::uint32_t dataSize,
                                                  const void* data) {
  if (dataSize != sizeof(double)) {
    return kAudioHardwareBadPropertySizeError;
  }
  double rate = 0;
  // Copying the bytes avoids any demand on the alignment of the caller's buffer.
  std::memcpy(&rate, data, sizeof rate);
  RateConfirmation confirmation;
  {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end()) {
      return kAudioHardwareBadObjectError;
    }
    // The rate is not compared with the offered rates, so one the device does not offer is logged
    // and applied too.
    found->second.rateWrites.push_back(rate);
    confirmation = found->second.confirmation;
  }
  // The caller gets success before the rate has changed, even with a delay of zero, as the change
  // goes through the queue. If 96000 is asked for and the other rate is 48000, the device ends at
  // 48000; with never, it keeps its old rate.
  switch (confirmation.kind) {
    case RateConfirmation::Kind::afterDelay:
      applyRateLater(device, rate, confirmation.delay);
      break;
    case RateConfirmation::Kind::atOtherRate:
      applyRateLater(device, confirmation.otherRate, confirmation.delay);
      break;
    case RateConfirmation::Kind::never:
      break;
  }
  return kNoError;
}

OsStatus SimulatedAudioHardware::writePhysicalFormat(AudioObjectId stream, std::uint32_t dataSize,
                                                     const void* data) {
  if (dataSize != sizeof(AudioStreamBasicDescription)) {
    return kAudioHardwareBadPropertySizeError;
  }
  AudioStreamBasicDescription format;
  std::memcpy(&format, data, sizeof format);
  AudioObjectId device = 0;
  RateConfirmation confirmation;
  double currentRate = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(stream);
    if (found == streams_.end()) {
      return kAudioHardwareBadObjectError;
    }
    Stream& s = found->second;
    // The refusal comes before the log entry and the change, so a refused write leaves no trace.
    if (s.refusedBitDepths.contains(format.mBitsPerChannel)) {
      return kAudioDeviceUnsupportedFormatError;
    }
    s.formatWrites.push_back(format);
    device = s.device;
    // This lookup cannot fail: streams are created together with their device, and devices are not
    // removed.
    const Device& d = devices_.at(device);
    confirmation = d.confirmation;
    currentRate = d.nominalRate;
    // The depth takes effect at once; the rate follows as the device switches its clock.
    s.format = format;
    // A stream at 44100 Hz and 16 bits, written as 96000 Hz and 24 bits, first reads as 44100 Hz
    // and 24 bits. The rate moves in the step queued below.
    s.format.mSampleRate = currentRate;
  }
  notify(stream, kPhysicalFormatAddress);
  // Any kind but never leads to the rate in the format itself; otherRate is not used here. An
  // equal rate queues nothing.
  if (format.mSampleRate != currentRate && confirmation.kind != RateConfirmation::Kind::never) {
    applyRateLater(device, format.mSampleRate, confirmation.delay);
  }
  return kNoError;
}

void SimulatedAudioHardware::applyRateLater(AudioObjectId device, double rate, Duration delay) {
  // The weak pointer lets a pending change lapse if the hardware is gone. Pending changes do not
  // cancel one another, so the last to run decides the rate.
  halQueue_.postAfter(delay, [weakSelf = weak_from_this(), device, rate] {
    if (auto self = weakSelf.lock()) {
      self->applyRateNow(device, rate);
    }
  });
}

void SimulatedAudioHardware::applyRateNow(AudioObjectId device, double rate) {
  std::vector<AudioObjectId> streams;
  {
    std::lock_guard lock(mutex_);
    Device& d = devices_.at(device);
    d.nominalRate = rate;
    // The ids are copied so that the notifications below can walk them without the lock.
    streams = d.streams;
    for (AudioObjectId stream : streams) {
      streams_.at(stream).format.mSampleRate = rate;
    }
  }
  // By now the device and all its streams hold the new rate, so a listener that reads any of them
  // back sees a consistent state.
  notify(device, kNominalRateAddress);
  for (AudioObjectId stream : streams) {
    notify(stream, kPhysicalFormatAddress);
  }
}

void SimulatedAudioHardware::notify(AudioObjectId object, const AudioPropertyAddress& address) {
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.object == object && listener.address.selector == address.selector) {
        matching.push_back(listener);
      }
    }
  }
  for (const auto& listener : matching) {
    // The task owns copies of token and address, since the local list is gone by the time it runs.
    // The span points into the task, so a listener must not keep it after the call.
    listener.queue->post([token = listener.token, address = listener.address] {
      (*token)(std::span<const AudioPropertyAddress>(&address, 1));
    });
  }
}

}  // namespace quorvane
