/*
 * Defines the error for an output device that cannot be read or found; the named constructors fix
 * case, status and printed text together, and the private constructor keeps other code from mixing
 * them.
 */
#pragma once

#include <string>

#include "ports/audio_hardware.hpp"
#include "runtime/enumerated_error.hpp"

namespace quorvane {

/// Errors of the output-device tracking.
class AudioDeviceError : public EnumeratedError {
 public:
  enum class Case { failedToGetDevice, deviceNotFound };

  static AudioDeviceError failedToGetDevice(OsStatus status) {
    return {Case::failedToGetDevice, status, "failedToGetDevice(" + std::to_string(status) + ")"};
  }
  // No hardware status lies behind this case, so status() gives 0.
  static AudioDeviceError deviceNotFound() { return {Case::deviceNotFound, 0, "deviceNotFound"}; }

  [[nodiscard]] Case errorCase() const { return case_; }
  [[nodiscard]] OsStatus status() const { return status_; }

 private:
  // The base takes the case as a plain int; the typed copy kept here spares errorCase() a cast
  // back.
  AudioDeviceError(Case errorCase, OsStatus status, std::string printed)
      : EnumeratedError("AudioDeviceError", static_cast<int>(errorCase), std::move(printed)),
        case_(errorCase),
        status_(status) {}

  Case case_;
  OsStatus status_;
};

}  // namespace quorvane
