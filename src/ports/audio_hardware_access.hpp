#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "ports/audio_hardware.hpp"

namespace quorvane::hal {

constexpr AudioPropertyAddress globalAddress(std::uint32_t selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

constexpr AudioPropertyAddress outputAddress(std::uint32_t selector) {
  return {selector, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain};
}

/// Reads a value of fixed layout into `value`, passing its size.
template <typename T>
requires std::is_trivially_copyable_v<T> OsStatus readValue(AudioHardware& hardware,
                                                            AudioObjectId object,
                                                            const AudioPropertyAddress& address,
                                                            T& value) {
  std::uint32_t size = sizeof(T);
  return hardware.getPropertyData(object, address, size, &value);
}

/// Reads an array given the size the hardware reported: room for whole elements only,
/// passing the size of that room.
template <typename T>
requires std::is_trivially_copyable_v<T> OsStatus readArray(AudioHardware& hardware,
                                                            AudioObjectId object,
                                                            const AudioPropertyAddress& address,
                                                            std::uint32_t reportedSize,
                                                            std::vector<T>& elements) {
  elements.assign(reportedSize / sizeof(T), T{});
  auto size = static_cast<std::uint32_t>(elements.size() * sizeof(T));
  const OsStatus status = hardware.getPropertyData(object, address, size, elements.data());
  if (status == kNoError) {
    elements.resize(size / sizeof(T));
  }
  return status;
}

/// Asks the array's size, then reads it: the elements, or the status of the call that
/// failed. A size of less than one element reads nothing.
template <typename T>
requires std::is_trivially_copyable_v<T> OsStatus
readSizedArray(AudioHardware& hardware, AudioObjectId object, const AudioPropertyAddress& address,
               std::vector<T>& elements) {
  std::uint32_t size = 0;
  if (OsStatus status = hardware.getPropertyDataSize(object, address, size); status != kNoError) {
    return status;
  }
  if (size < sizeof(T)) {
    elements.clear();
    return kNoError;
  }
  return readArray(hardware, object, address, size, elements);
}

/// Reads UTF-8 text: its size first, then the text.
inline OsStatus readText(AudioHardware& hardware, AudioObjectId object,
                         const AudioPropertyAddress& address, std::string& text) {
  std::uint32_t size = 0;
  if (OsStatus status = hardware.getPropertyDataSize(object, address, size); status != kNoError) {
    return status;
  }
  std::string buffer(size, '\0');
  if (OsStatus status = hardware.getPropertyData(object, address, size, buffer.data());
      status != kNoError) {
    return status;
  }
  buffer.resize(size);
  text = std::move(buffer);
  return kNoError;
}

template <typename T>
requires std::is_trivially_copyable_v<T> OsStatus writeValue(AudioHardware& hardware,
                                                             AudioObjectId object,
                                                             const AudioPropertyAddress& address,
                                                             const T& value) {
  return hardware.setPropertyData(object, address, sizeof(T), &value);
}

}  // namespace quorvane::hal
