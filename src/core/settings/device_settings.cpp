/*
 * Reads two device options afresh on each call, falling back to a default when the stored value is
 * unusable.
 */
#include "core/settings/device_settings.hpp"

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

DeviceSettings::DeviceSettings(std::shared_ptr<DefaultsStore> defaults)
    : defaults_(std::move(defaults)) {}

BitDepthChanges DeviceSettings::bitDepthChanges() const {
  const auto value = defaults_ ? defaults_->value(std::string(kBitDepthChangesKey)) : std::nullopt;
  const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  // A missing store, a missing key, a value of another type and any text but lower-case "exact"
  // all give widenOnly.
  return text != nullptr && *text == "exact" ? BitDepthChanges::exact : BitDepthChanges::widenOnly;
}

bool DeviceSettings::respectAllowedRates() const {
  const auto value =
      defaults_ ? defaults_->value(std::string(kRespectAllowedRatesKey)) : std::nullopt;
  const auto* flag = value ? std::get_if<bool>(&*value) : nullptr;
  // Only a stored boolean true counts; a string "true" reads as off.
  return flag != nullptr && *flag;
}

}  // namespace quorvane
