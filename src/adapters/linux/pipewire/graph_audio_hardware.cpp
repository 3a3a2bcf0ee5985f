/*
 * Presents an audio graph as a set of hardware objects with readable, writable and observable
 * properties. Each read is computed by `read` from one graph snapshot, with no cache of values,
 * and ids are hashes of sink names rather than entries in a table. Writes become requests to the
 * graph. When the graph reports a new snapshot, `graphChanged` runs `read` on the old and the new
 * one for each registered listener, and `tell` posts to the queues of those whose result differs.
 * The listeners and the last snapshot each have their own mutex, and the two are not held
 * together.
 */
#include "adapters/linux/pipewire/graph_audio_hardware.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "support/fnv1a.hpp"

namespace quorvane {
namespace {

// An id cannot be turned back into a name, so each sink's name is hashed again until one matches.
// The pointer refers into `state` and is valid only as long as that snapshot is.
const GraphSink* sinkOfDevice(const GraphState& state, AudioObjectId device) {
  for (const auto& sink : state.sinks) {
    if (GraphAudioHardware::deviceIdOf(sink.name) == device) {
      return &sink;
    }
  }
  return nullptr;
}

const GraphSink* sinkOfStream(const GraphState& state, AudioObjectId stream) {
  for (const auto& sink : state.sinks) {
    if (GraphAudioHardware::streamIdOf(GraphAudioHardware::deviceIdOf(sink.name)) == stream) {
      return &sink;
    }
  }
  return nullptr;
}

/// The rate the sink runs at, or will run at when it next starts.
double nominalRate(const GraphState& state, const GraphSink& sink) {
  // The format of a sink that is not running may be left from its last run, so its rate is not
  // used. With a forced rate of 96000 and a default of 48000, a suspended sink reads 96000; a
  // forced rate of 0 means none, and gives 48000.
  if (sink.running && sink.format) {
    return sink.format->rate;
  }
  return state.forcedRate != 0 ? state.forcedRate : state.defaultRate;
}

/// `rates` within `allowed`; all of `rates` where none of them is allowed.
std::vector<std::uint32_t> withinAllowed(const std::vector<std::uint32_t>& rates,
                                         const std::vector<std::uint32_t>& allowed) {
  std::vector<std::uint32_t> within;
  std::copy_if(rates.begin(), rates.end(), std::back_inserter(within), [&](std::uint32_t rate) {
    return std::find(allowed.begin(), allowed.end(), rate) != allowed.end();
  });
  // Rates {44100, 96000} with {48000, 96000} allowed give {96000}; with only {48000} allowed both
  // come back, so a sink that lists rates is not left with none.
  return within.empty() ? rates : within;
}

AudioStreamBasicDescription describe(double rate, const GraphSampleFormat& sample,
                                     std::uint32_t channels) {
  const std::uint32_t bytesPerFrame = sample.containerBytes * channels;
  std::uint32_t flags = sample.isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
  // Packed means the sample fills its container. 24 bits in 4 bytes over 2 channels make 8 bytes a
  // frame and leave the flag off, since 32 is not 24; 16 bits in 2 bytes set it.
  if (sample.containerBytes * 8 == sample.bits) {
    flags |= kAudioFormatFlagIsPacked;
  }
  return AudioStreamBasicDescription{
      .mSampleRate = rate,
      .mFormatID = kAudioFormatLinearPCM,
      .mFormatFlags = flags,
      .mBytesPerPacket = bytesPerFrame,
      .mFramesPerPacket = 1,
      .mBytesPerFrame = bytesPerFrame,
      .mChannelsPerFrame = channels,
      .mBitsPerChannel = sample.bits,
      .mReserved = 0,
  };
}

/// The sample format the sink runs with, or starts with when it next runs.
const GraphSampleFormat& sampleOf(const GraphSink& sink) {
  // `sink.format` must be set unless a suspended sink has `startsWith`. The callers check `format`
  // first, as they need its channel count anyway.
  return !sink.running && sink.startsWith ? *sink.startsWith : sink.format->sample;
}

AudioStreamBasicDescription physicalFormat(const GraphState& state, const GraphSink& sink) {
  return describe(nominalRate(state, sink), sampleOf(sink), sink.format->channels);
}

/// The formats the sink can be asked for: one a selectable sample size, over its offered
/// rates; where its sample format is fixed, the one it runs.
std::vector<AudioStreamRangedDescription> availableFormats(
    const GraphState& state, const GraphSink& sink, const std::vector<AudioValueRange>& rates) {
  // The span relies on `rates` being sorted, as `offeredRanges` leaves them: 44100, 48000 and
  // 96000 give 44100 to 96000. It covers the rates between them too, so the exact list has to be
  // read from the device's nominal rates.
  AudioValueRange span{nominalRate(state, sink), nominalRate(state, sink)};
  if (!rates.empty()) {
    span = {rates.front().mMinimum, rates.back().mMaximum};
  }
  std::vector<AudioStreamRangedDescription> formats;
  for (const std::uint32_t bits : sink.selectableBits) {
    // 24-bit samples are described in 4-byte containers; the other sizes take bits / 8, so 16
    // gives 2 bytes and 32 gives 4.
    const GraphSampleFormat sample{bits, bits == 24 ? 4U : bits / 8, false};
    formats.push_back({describe(span.mMinimum, sample, sink.format->channels), span});
  }
  if (formats.empty()) {
    formats.push_back({physicalFormat(state, sink), span});
  }
  return formats;
}

/// A rate written as a Float64: a whole positive number of hertz within 32 bits.
std::optional<std::uint32_t> wholeRate(double rate) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. The lower bound keeps out 0, which in the graph's state means that no rate is forced.
  if (!(rate >= 1 && rate <= 4294967295.0)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::lround(rate));
}

}  // namespace

GraphAudioHardware::GraphAudioHardware(std::shared_ptr<AudioGraph> graph)
    : GraphAudioHardware(std::move(graph), Options{}) {}

// The flag is read from `options_`, since `options` has been moved from by then. `lastState_` is
// filled before the subscription starts, so the first change already has a snapshot to be compared
// with.
GraphAudioHardware::GraphAudioHardware(std::shared_ptr<AudioGraph> graph, Options options)
    : graph_(std::move(graph)),
      options_(std::move(options)),
      respectAllowedRates_(options_.respectAllowedRates),
      lastState_(graph_->state()),
      graphChanges_(graph_->observe([this](const GraphState& state) { graphChanged(state); })) {}

GraphAudioHardware::~GraphAudioHardware() = default;

void GraphAudioHardware::holdRunningRate() {
  const GraphState state = graph_->state();
  const GraphSink* device = outputDevice(state);
  // A device running at 44100 with a default of 48000 and nothing forced gets 44100 forced. One
  // already at the default would not move when idle, and a rate that is already forced is left
  // alone.
  if (device != nullptr && device->running && device->format && state.forcedRate == 0 &&
      device->format->rate != state.defaultRate) {
    graph_->forceRate(device->format->rate);
  }
}

// Takes effect at the next read of the offered rates; nothing is posted to listeners from here.
void GraphAudioHardware::respectAllowedRates(bool respect) {
  respectAllowedRates_.store(respect);
}

AudioObjectId GraphAudioHardware::deviceIdOf(std::string_view sinkName) {
  // The low 28 bits of the hash under a fixed top digit put each device id between 0x10000000 and
  // 0x1FFFFFFF: a hash of 0xABCDEF12 gives 0x1BCDEF12. The top bit stays clear for `streamIdOf`.
  return 0x10000000U | (fnv1a<std::uint32_t>(sinkName) & 0x0FFFFFFFU);
}

AudioObjectId GraphAudioHardware::streamIdOf(AudioObjectId device) {
  // Device 0x1BCDEF12 has stream 0x9BCDEF12, so device and stream ids cannot meet.
  return device | 0x80000000U;
}

const GraphSink* GraphAudioHardware::outputDevice(const GraphState& state) const {
  // The lookup runs on whichever thread is reading, including the one in `graphChanged` while the
  // listeners' mutex is held, so it must not add or remove listeners.
  return state.outputDevice(options_.player ? options_.player() : std::nullopt);
}

std::vector<AudioValueRange> GraphAudioHardware::offeredRanges(const GraphState& state,
                                                               const GraphSink& sink) const {
  std::vector<std::uint32_t> rates = sink.offeredRates;
  if (rates.empty()) {
    rates = state.allowedRates;
  } else if (respectAllowedRates_.load()) {
    rates = withinAllowed(rates, state.allowedRates);
  }
  // `availableFormats` takes the first and last range as the lowest and highest rate, so this
  // order must stay.
  std::sort(rates.begin(), rates.end());
  std::vector<AudioValueRange> ranges;
  ranges.reserve(rates.size());
  for (const std::uint32_t rate : rates) {
    ranges.push_back({static_cast<double>(rate), static_cast<double>(rate)});
  }
  // Reached when neither the sink nor the clock lists a rate: the current one is then offered
  // alone, so the result is never empty.
  if (ranges.empty()) {
    const double only = nominalRate(state, sink);
    ranges.push_back({only, only});
  }
  return ranges;
}

// Depends on the snapshot passed in rather than on the live graph, which lets `graphChanged`
// compare two moments. A failure is a result like a value: when a sink disappears, its device's
// readings turn from a value into a bad object status, and its listeners are told.
GraphAudioHardware::Reading GraphAudioHardware::read(const GraphState& state, AudioObjectId object,
                                                     const AudioPropertyAddress& address) const {
  if (object == kAudioObjectSystemObject) {
    if (address.selector != kAudioHardwarePropertyDefaultOutputDevice) {
      return {kAudioHardwareUnknownPropertyError, {}};
    }
    const GraphSink* sink = outputDevice(state);
    return {kNoError, propertyBytesOf(sink ? deviceIdOf(sink->name) : kAudioObjectUnknown)};
  }
  if (const GraphSink* sink = sinkOfDevice(state, object)) {
    switch (address.selector) {
      case kAudioObjectPropertyName: {
        // The bytes are the bare characters with no terminating zero, so the data size is the
        // length of the name.
        const std::string& name = sink->description.empty() ? sink->name : sink->description;
        return {kNoError, std::vector<std::uint8_t>(name.begin(), name.end())};
      }
      case kAudioDevicePropertyNominalSampleRate:
        return {kNoError, propertyBytesOf(nominalRate(state, *sink))};
      case kAudioDevicePropertyAvailableNominalSampleRates:
        return {kNoError, propertyBytesOf(offeredRanges(state, *sink))};
      case kAudioDevicePropertyStreams:
        return {kNoError, propertyBytesOf(streamIdOf(object))};
      case kAudioDevicePropertyDeviceIsRunningSomewhere:
        return {kNoError, propertyBytesOf(static_cast<std::uint32_t>(sink->running ? 1 : 0))};
      default:
        return {kAudioHardwareUnknownPropertyError, {}};
    }
  }
  if (const GraphSink* sink = sinkOfStream(state, object)) {
    if (address.selector != kAudioStreamPropertyPhysicalFormat &&
        address.selector != kAudioStreamPropertyAvailablePhysicalFormats) {
      return {kAudioHardwareUnknownPropertyError, {}};
    }
    if (!sink->format) {
      return {kAudioHardwareUnspecifiedError, {}};  // it has not run yet: nothing to tell
    }
    if (address.selector == kAudioStreamPropertyAvailablePhysicalFormats) {
      return {kNoError,
              propertyBytesOf(availableFormats(state, *sink, offeredRanges(state, *sink)))};
    }
    return {kNoError, propertyBytesOf(physicalFormat(state, *sink))};
  }
  return {kAudioHardwareBadObjectError, {}};
}

OsStatus GraphAudioHardware::getPropertyDataSize(AudioObjectId object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t& dataSize) {
  // `dataSize` is left as it was on failure. This call and `getPropertyData` each take their own
  // snapshot, so the size told here may no longer match when the data is read.
  const Reading reading = read(graph_->state(), object, address);
  if (reading.status == kNoError) {
    dataSize = static_cast<std::uint32_t>(reading.bytes.size());
  }
  return reading.status;
}

OsStatus GraphAudioHardware::getPropertyData(AudioObjectId object,
                                             const AudioPropertyAddress& address,
                                             std::uint32_t& dataSize, void* data) {
  const Reading reading = read(graph_->state(), object, address);
  if (reading.status != kNoError) {
    return reading.status;
  }
  // Names and lists may be cut to the caller's buffer: 32 bytes receive the first two of three
  // rate ranges, at 16 bytes each. A single value cut short would be meaningless, so a 4-byte
  // buffer for the 8-byte nominal rate is an error.
  const bool fixedSize = address.selector != kAudioObjectPropertyName &&
                         address.selector != kAudioDevicePropertyAvailableNominalSampleRates &&
                         address.selector != kAudioDevicePropertyStreams &&
                         address.selector != kAudioStreamPropertyAvailablePhysicalFormats;
  if (dataSize < reading.bytes.size() && fixedSize) {
    return kAudioHardwareBadPropertySizeError;
  }
  // Tells the caller how many bytes were really written, which may be fewer than the buffer holds.
  dataSize = std::min<std::uint32_t>(dataSize, static_cast<std::uint32_t>(reading.bytes.size()));
  std::memcpy(data, reading.bytes.data(), dataSize);
  return kNoError;
}

OsStatus GraphAudioHardware::setPropertyData(AudioObjectId object,
                                             const AudioPropertyAddress& address,
                                             std::uint32_t dataSize, const void* data) {
  // One snapshot serves the whole write, so the sink found and the checks on it agree. The system
  // object matches neither lookup and ends as a bad object.
  const GraphState state = graph_->state();
  if (const GraphSink* sink = sinkOfDevice(state, object)) {
    if (address.selector != kAudioDevicePropertyNominalSampleRate) {
      return kAudioHardwareIllegalOperationError;
    }
    if (dataSize != sizeof(double)) {
      return kAudioHardwareBadPropertySizeError;
    }
    double rate = 0;
    std::memcpy(&rate, data, sizeof rate);
    const auto whole = wholeRate(rate);
    if (!whole) {
      return kAudioDeviceUnsupportedFormatError;
    }
    return forceRate(state, *sink, *whole);
  }
  if (const GraphSink* sink = sinkOfStream(state, object)) {
    if (address.selector != kAudioStreamPropertyPhysicalFormat) {
      return kAudioHardwareIllegalOperationError;
    }
    if (dataSize != sizeof(AudioStreamBasicDescription)) {
      return kAudioHardwareBadPropertySizeError;
    }
    AudioStreamBasicDescription wanted{};
    std::memcpy(&wanted, data, sizeof wanted);
    const auto whole = wholeRate(wanted.mSampleRate);
    const std::uint32_t bits = wanted.mBitsPerChannel;
    const bool wantsFloat = (wanted.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    // A write that keeps the sample size needs only the clock, so it works on a sink whose format
    // is fixed too. On a sink at 24 bits, asking for 24 at 96000 forces the rate, while asking for
    // 16 goes on to the selectable sizes below.
    if (whole && sink->format && sampleOf(*sink).bits == bits &&
        sampleOf(*sink).isFloat == wantsFloat) {
      return forceRate(state, *sink, *whole);  // the sample size stays as it is
    }
    // The sizes a sink can be asked for are of integer samples.
    const auto& selectable = sink->selectableBits;
    if (!whole || wantsFloat ||
        std::find(selectable.begin(), selectable.end(), bits) == selectable.end()) {
      return kAudioDeviceUnsupportedFormatError;  // the caller changes the rate on its own
    }
    return graph_->setSinkFormat(sink->name, *whole, bits) ? kNoError
                                                           : kAudioHardwareUnspecifiedError;
  }
  return kAudioHardwareBadObjectError;
}

OsStatus GraphAudioHardware::forceRate(const GraphState& state, const GraphSink& sink,
                                       std::uint32_t rate) {
  if (!graph_->forceRate(rate)) {
    return kAudioHardwareUnspecifiedError;
  }
  // `state` was taken before the write, so this asks whether the sink was already at the rate.
  // Without the answer no listener would be called, because `graphChanged` reports only readings
  // that differ.
  if (nominalRate(state, sink) == rate) {
    // Nothing will change: the write is answered as one that did, so a caller waiting for
    // the rate hears that it holds.
    tell(listenersOf(deviceIdOf(sink.name), kAudioDevicePropertyNominalSampleRate));
  }
  return kNoError;
}

OsStatus GraphAudioHardware::addPropertyListener(AudioObjectId object,
                                                 const AudioPropertyAddress& address,
                                                 Executor& queue,
                                                 const AudioListenerToken& listener) {
  std::lock_guard lock(listeners_->mutex);
  // The queue is kept as a plain pointer, so the executor must outlive the registration.
  // Registering the same listener twice makes two entries, each of which is told.
  listeners_->registered.push_back({object, address, &queue, listener});
  return kNoError;
}

OsStatus GraphAudioHardware::removePropertyListener(AudioObjectId object,
                                                    const AudioPropertyAddress& address,
                                                    Executor& queue,
                                                    const AudioListenerToken& listener) {
  std::lock_guard lock(listeners_->mutex);
  // All four parts must match those given when adding. One entry is erased a call, so a listener
  // added twice has to be removed twice.
  const auto found = listeners_->find({object, address, &queue, listener});
  if (found == listeners_->registered.end()) {
    return kAudioHardwareUnknownPropertyError;
  }
  listeners_->registered.erase(found);
  return kNoError;
}

// The caller must hold `mutex`, and go on holding it while it uses the iterator, since an added or
// removed listener can invalidate it.
std::vector<GraphAudioHardware::Listener>::const_iterator GraphAudioHardware::Listeners::find(
    const Listener& listener) const {
  return std::find_if(registered.begin(), registered.end(), [&](const Listener& l) {
    return l.object == listener.object && l.address == listener.address &&
           l.queue == listener.queue && l.token == listener.token;
  });
}

void GraphAudioHardware::graphChanged(const GraphState& state) {
  GraphState before;
  {
    std::lock_guard lock(stateMutex_);
    // Swapped in one step under the lock, so each snapshot is compared with the one stored just
    // before it; the lock is released before the listeners' mutex is taken.
    before = std::exchange(lastState_, state);
  }
  std::vector<Listener> changed;
  {
    std::lock_guard lock(listeners_->mutex);
    for (const Listener& listener : listeners_->registered) {
      if (read(before, listener.object, listener.address) !=
          read(state, listener.object, listener.address)) {
        changed.push_back(listener);
      }
    }
  }
  // Called after the mutex is released, because a delivery locks it again: an executor that ran
  // the work at once would otherwise deadlock.
  tell(std::move(changed));
}

std::vector<GraphAudioHardware::Listener> GraphAudioHardware::listenersOf(AudioObjectId object,
                                                                          std::uint32_t selector) {
  std::vector<Listener> found;
  std::lock_guard lock(listeners_->mutex);
  std::copy_if(listeners_->registered.begin(), listeners_->registered.end(),
               std::back_inserter(found), [&](const Listener& listener) {
                 // The rest of the address is not compared here, unlike in `Listeners::find`.
                 return listener.object == object && listener.address.selector == selector;
               });
  return found;
}

void GraphAudioHardware::tell(std::vector<Listener> listeners) {
  for (Listener& listener : listeners) {
    Executor* queue = listener.queue;
    // The closure holds the shared `Listeners` and not `this`, so it can still run after this
    // object is gone.
    queue->post([listeners = listeners_, listener = std::move(listener)] {
      {
        std::lock_guard lock(listeners->mutex);
        // The lock covers only this check and is released before the call, so a listener may add
        // or remove listeners from inside it.
        if (listeners->find(listener) == listeners->registered.end()) {
          return;  // removed since
        }
      }
      const AudioPropertyAddress changed[] = {listener.address};
      (*listener.token)(changed);
    });
  }
}

}  // namespace quorvane
