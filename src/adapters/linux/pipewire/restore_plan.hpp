#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "adapters/linux/pipewire/forced_device_record.hpp"

namespace quorvane {

/// What the audio graph holds now of the settings this program writes.
struct GraphSettingsNow {
  /// "clock.force-rate" now; 0 where the clock is not forced.
  std::uint32_t clockRate = 0;
  /// Each sink's "audio.format" setting now, by the sink's name; a sink that is gone, or has
  /// no such setting, is not here.
  std::map<std::string, std::string> sinkFormats;

  bool operator==(const GraphSettingsNow&) const = default;
};

/// What to write back as this program lets go of the graph.
struct RestorePlan {
  /// The rate to force the clock to (0 releases it); none: leave the clock as it is.
  std::optional<std::uint32_t> clockRate;
  /// The "audio.format" to set on each sink, by name.
  std::map<std::string, std::string> sinkFormats;

  [[nodiscard]] bool empty() const { return !clockRate && sinkFormats.empty(); }
  bool operator==(const RestorePlan&) const = default;
};

/// Each setting that this program wrote and that still holds what it wrote goes back to
/// what it held before; one that holds something else now was changed since by the user or
/// another program, and keeps it. What the record does not name was never written, and is
/// not written now. A setting whose written value the record does not tell (one of an
/// earlier version) goes back as that version did. Nothing is written where it holds its
/// value before already, or for a sink that is gone.
RestorePlan restorePlan(const ForcedDeviceRecord::Contents& record, const GraphSettingsNow& now);

}  // namespace quorvane
