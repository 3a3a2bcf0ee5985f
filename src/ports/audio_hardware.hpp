#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/executor.hpp"

namespace quorvane {

/// The audio hardware as an object/property model: objects by 32-bit id, properties by
/// address, raw values in caller buffers, change listeners delivered on a given queue, and
/// a signed 32-bit status from every call (0 is no error).
using AudioObjectId = std::uint32_t;
using OsStatus = std::int32_t;

inline constexpr OsStatus kNoError = 0;

constexpr std::uint32_t fourCharCode(std::string_view code) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

struct AudioPropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;

  bool operator==(const AudioPropertyAddress&) const = default;
};

// Objects, scopes and the one element used.
inline constexpr AudioObjectId kAudioObjectSystemObject = 1;
inline constexpr AudioObjectId kAudioObjectUnknown = 0;
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

// Selectors.
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");
inline constexpr std::uint32_t kAudioDevicePropertyAvailableNominalSampleRates =
    fourCharCode("nsr#");
inline constexpr std::uint32_t kAudioDevicePropertyStreams = fourCharCode("stm#");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsRunningSomewhere = fourCharCode("gone");
inline constexpr std::uint32_t kAudioStreamPropertyPhysicalFormat = fourCharCode("pft ");
inline constexpr std::uint32_t kAudioStreamPropertyAvailablePhysicalFormats = fourCharCode("pfta");

inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
// Linear PCM format flags.
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 0x4;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 0x8;

// Statuses the adapters answer with.
inline constexpr OsStatus kAudioHardwareUnspecifiedError =
    static_cast<OsStatus>(fourCharCode("what"));
inline constexpr OsStatus kAudioHardwareUnknownPropertyError =
    static_cast<OsStatus>(fourCharCode("who?"));
inline constexpr OsStatus kAudioHardwareBadPropertySizeError =
    static_cast<OsStatus>(fourCharCode("!siz"));
inline constexpr OsStatus kAudioHardwareIllegalOperationError =
    static_cast<OsStatus>(fourCharCode("nope"));
inline constexpr OsStatus kAudioHardwareBadObjectError =
    static_cast<OsStatus>(fourCharCode("!obj"));
inline constexpr OsStatus kAudioDeviceUnsupportedFormatError =
    static_cast<OsStatus>(fourCharCode("!dat"));

/// A range of rates a device offers; a single rate when both ends are equal. 16 bytes.
struct AudioValueRange {
  double mMinimum = 0;
  double mMaximum = 0;
};
static_assert(sizeof(AudioValueRange) == 16);

/// A stream's format. 40 bytes.
struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mBytesPerPacket = 0;
  std::uint32_t mFramesPerPacket = 0;
  std::uint32_t mBytesPerFrame = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
  std::uint32_t mReserved = 0;

  bool operator==(const AudioStreamBasicDescription&) const = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

/// A format a stream can be set to, with the rates it takes in it. 56 bytes.
struct AudioStreamRangedDescription {
  AudioStreamBasicDescription mFormat;
  AudioValueRange mSampleRateRange;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

/// A property value as the bytes an adapter hands out: a value of fixed layout, or an array
/// of them.
template <typename T>
std::vector<std::uint8_t> propertyBytesOf(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

template <typename T>
std::vector<std::uint8_t> propertyBytesOf(const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  if (!values.empty()) {
    std::memcpy(bytes.data(), values.data(), bytes.size());
  }
  return bytes;
}

/// A listener: called with the addresses that changed. Its identity is the pointer, so the
/// same token registers and removes it.
using AudioObjectPropertyListenerBlock = std::function<void(std::span<const AudioPropertyAddress>)>;
using AudioListenerToken = std::shared_ptr<const AudioObjectPropertyListenerBlock>;

/// Value layouts: the default device and stream ids are UInt32; the nominal rate is a
/// Float64; offered rates are AudioValueRanges; the physical format is an
/// AudioStreamBasicDescription, the formats a stream can be set to AudioStreamRanged-
/// Descriptions (a device that does not tell them answers unknown property); the name is
/// UTF-8 text whose size the size call tells. Whether the device runs is a UInt32 (1: something
/// plays to it); a device that tells it also tells, through its streams' physical format,
/// when a new format is in place (running in it, or set to start in it), and one that does
/// not (unknown property) gives no such confirmation.
class AudioHardware {
 public:
  AudioHardware() = default;
  AudioHardware(const AudioHardware&) = delete;
  AudioHardware& operator=(const AudioHardware&) = delete;
  virtual ~AudioHardware() = default;

  virtual OsStatus getPropertyDataSize(AudioObjectId object, const AudioPropertyAddress& address,
                                       std::uint32_t& dataSize) = 0;
  /// Fills `data`, which holds `dataSize` bytes; `dataSize` becomes the size written.
  virtual OsStatus getPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                                   std::uint32_t& dataSize, void* data) = 0;
  virtual OsStatus setPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                                   std::uint32_t dataSize, const void* data) = 0;
  /// Registers `listener`; it is called as a work item of `queue` after each change.
  virtual OsStatus addPropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                                       Executor& queue, const AudioListenerToken& listener) = 0;
  virtual OsStatus removePropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                                          Executor& queue, const AudioListenerToken& listener) = 0;
};

}  // namespace quorvane
