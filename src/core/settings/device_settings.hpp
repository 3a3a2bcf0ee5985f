#pragma once

#include <memory>
#include <string_view>

#include "ports/defaults_store.hpp"

namespace quorvane {

/// How the output device's bit depth follows the tracks.
enum class BitDepthChanges {
  /// The device runs at each track's own depth. A change of depth suspends the device until
  /// it runs in the new one (on a device that does not tell when, a fixed second of settle).
  exact,
  /// The device's depth changes only when it is narrower than the track's (and then to the
  /// track's): samples of 16 or 24 bits reach a device running wider integer samples
  /// unchanged, so most switches change the rate alone.
  widenOnly,
};

/// How the output device is driven, beside the user's six settings: read from the defaults
/// store each time they are asked for, so that `quorvane defaults write` takes effect at
/// the next track.
class DeviceSettings {
 public:
  /// "exact" or "widen" (the default).
  static constexpr std::string_view kBitDepthChangesKey = "bitDepthChanges";
  /// Offer only the rates PipeWire's clock.allowed-rates names (off by default).
  static constexpr std::string_view kRespectAllowedRatesKey = "respectAllowedRates";

  explicit DeviceSettings(std::shared_ptr<DefaultsStore> defaults);

  [[nodiscard]] BitDepthChanges bitDepthChanges() const;
  [[nodiscard]] bool respectAllowedRates() const;

 private:
  std::shared_ptr<DefaultsStore> defaults_;
};

}  // namespace quorvane
