#include "adapters/linux/pipewire/graph_audio_hardware.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvane {
namespace {

// Linear PCM format flags: float, signed integer, packed, not interleaved.
constexpr std::uint32_t kFloatFlag = 0x1;
constexpr std::uint32_t kSignedIntegerFlag = 0x4;
constexpr std::uint32_t kPackedFlag = 0x8;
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
  if (sink.running && sink.format) {
    return sink.format->rate;
  }
  return state.forcedRate != 0 ? state.forcedRate : state.defaultRate;
}

std::vector<AudioValueRange> offeredRanges(const GraphState& state, const GraphSink& sink) {
  const auto& rates = !sink.offeredRates.empty() ? sink.offeredRates : state.allowedRates;
  std::vector<AudioValueRange> ranges;
  ranges.reserve(rates.size());
  for (const std::uint32_t rate : rates) {
    ranges.push_back({static_cast<double>(rate), static_cast<double>(rate)});
  }
  if (ranges.empty()) {
    const double only = nominalRate(state, sink);
    ranges.push_back({only, only});
  }
  return ranges;
}

AudioStreamBasicDescription physicalFormat(const GraphState& state, const GraphSink& sink) {
  const GraphFormat& format = *sink.format;
  const std::uint32_t bytesPerFrame = format.sample.containerBytes * format.channels;
  std::uint32_t flags = format.sample.isFloat ? kFloatFlag : kSignedIntegerFlag;
  if (format.sample.containerBytes * 8 == format.sample.bits) {
    flags |= kPackedFlag;
  }
  return AudioStreamBasicDescription{
      .mSampleRate = nominalRate(state, sink),
      .mFormatID = kAudioFormatLinearPCM,
      .mFormatFlags = flags,
      .mBytesPerPacket = bytesPerFrame,
      .mFramesPerPacket = 1,
      .mBytesPerFrame = bytesPerFrame,
      .mChannelsPerFrame = format.channels,
      .mBitsPerChannel = format.sample.bits,
      .mReserved = 0,
  };
}

/// A rate written as a Float64: a whole positive number of hertz within 32 bits.
std::optional<std::uint32_t> wholeRate(double rate) {
  if (!(rate >= 1 && rate <= 4294967295.0)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::lround(rate));
}

}  // namespace

GraphAudioHardware::GraphAudioHardware(std::shared_ptr<AudioGraph> graph)
    : graph_(std::move(graph)),
      lastState_(graph_->state()),
      graphChanges_(graph_->observe([this](const GraphState& state) { graphChanged(state); })) {}

GraphAudioHardware::~GraphAudioHardware() = default;

AudioObjectId GraphAudioHardware::deviceIdOf(std::string_view sinkName) {
  std::uint32_t hash = 2166136261U;  // FNV-1a: the same on every run and machine
  for (const char c : sinkName) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619U;
  }
  return 0x10000000U | (hash & 0x0FFFFFFFU);
}

AudioObjectId GraphAudioHardware::streamIdOf(AudioObjectId device) {
  return device | 0x80000000U;
}

GraphAudioHardware::Reading GraphAudioHardware::read(const GraphState& state, AudioObjectId object,
                                                     const AudioPropertyAddress& address) {
  if (object == kAudioObjectSystemObject) {
    if (address.selector != kAudioHardwarePropertyDefaultOutputDevice) {
      return {kAudioHardwareUnknownPropertyError, {}};
    }
    const GraphSink* sink = state.defaultSink();
    return {kNoError, propertyBytesOf(sink ? deviceIdOf(sink->name) : kAudioObjectUnknown)};
  }
  if (const GraphSink* sink = sinkOfDevice(state, object)) {
    switch (address.selector) {
      case kAudioObjectPropertyName: {
        const std::string& name = sink->description.empty() ? sink->name : sink->description;
        return {kNoError, std::vector<std::uint8_t>(name.begin(), name.end())};
      }
      case kAudioDevicePropertyNominalSampleRate:
        return {kNoError, propertyBytesOf(nominalRate(state, *sink))};
      case kAudioDevicePropertyAvailableNominalSampleRates:
        return {kNoError, propertyBytesOf(offeredRanges(state, *sink))};
      case kAudioDevicePropertyStreams:
        return {kNoError, propertyBytesOf(streamIdOf(object))};
      default:
        return {kAudioHardwareUnknownPropertyError, {}};
    }
  }
  if (const GraphSink* sink = sinkOfStream(state, object)) {
    if (address.selector != kAudioStreamPropertyPhysicalFormat) {
      return {kAudioHardwareUnknownPropertyError, {}};
    }
    if (!sink->format) {
      return {kAudioHardwareUnspecifiedError, {}};  // it has not run yet: nothing to tell
    }
    return {kNoError, propertyBytesOf(physicalFormat(state, *sink))};
  }
  return {kAudioHardwareBadObjectError, {}};
}

OsStatus GraphAudioHardware::getPropertyDataSize(AudioObjectId object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t& dataSize) {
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
  const bool fixedSize = address.selector != kAudioObjectPropertyName &&
                         address.selector != kAudioDevicePropertyAvailableNominalSampleRates &&
                         address.selector != kAudioDevicePropertyStreams;
  if (dataSize < reading.bytes.size() && fixedSize) {
    return kAudioHardwareBadPropertySizeError;
  }
  dataSize = std::min<std::uint32_t>(dataSize, static_cast<std::uint32_t>(reading.bytes.size()));
  std::memcpy(data, reading.bytes.data(), dataSize);
  return kNoError;
}

OsStatus GraphAudioHardware::setPropertyData(AudioObjectId object,
                                             const AudioPropertyAddress& address,
                                             std::uint32_t dataSize, const void* data) {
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
    if (whole && sink->format && sink->format->sample.bits == bits) {
      return forceRate(state, *sink, *whole);  // the sample size stays as it is
    }
    const auto& selectable = sink->selectableBits;
    if (!whole || std::find(selectable.begin(), selectable.end(), bits) == selectable.end()) {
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
  listeners_->registered.push_back({object, address, &queue, listener});
  return kNoError;
}

OsStatus GraphAudioHardware::removePropertyListener(AudioObjectId object,
                                                    const AudioPropertyAddress& address,
                                                    Executor& queue,
                                                    const AudioListenerToken& listener) {
  std::lock_guard lock(listeners_->mutex);
  const auto found = listeners_->find({object, address, &queue, listener});
  if (found == listeners_->registered.end()) {
    return kAudioHardwareUnknownPropertyError;
  }
  listeners_->registered.erase(found);
  return kNoError;
}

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
  tell(std::move(changed));
}

std::vector<GraphAudioHardware::Listener> GraphAudioHardware::listenersOf(AudioObjectId object,
                                                                          std::uint32_t selector) {
  std::vector<Listener> found;
  std::lock_guard lock(listeners_->mutex);
  std::copy_if(listeners_->registered.begin(), listeners_->registered.end(),
               std::back_inserter(found), [&](const Listener& listener) {
                 return listener.object == object && listener.address.selector == selector;
               });
  return found;
}

void GraphAudioHardware::tell(std::vector<Listener> listeners) {
  for (Listener& listener : listeners) {
    Executor* queue = listener.queue;
    queue->post([listeners = listeners_, listener = std::move(listener)] {
      {
        std::lock_guard lock(listeners->mutex);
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
