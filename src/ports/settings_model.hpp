#pragma once

#include <cstdint>

#include "runtime/publisher.hpp"

namespace quorvane {

/// The user's settings as a settings window shows and edits them. Each publisher gives the
/// current value on subscription, then every assignment (also one that changes nothing), on
/// the assigning thread and before the value is stored. A setter stores at once.
class SettingsModel {
 public:
  SettingsModel() = default;
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;
  virtual ~SettingsModel() = default;

  [[nodiscard]] virtual Publisher<bool> consistentGapEnabled() const = 0;
  /// As stored, also outside the range a window offers.
  [[nodiscard]] virtual Publisher<std::int64_t> gapDurationMs() const = 0;
  [[nodiscard]] virtual Publisher<bool> showDebugLog() const = 0;
  // The status item's display switches: a window follows them without showing them.
  [[nodiscard]] virtual Publisher<bool> showSongInfo() const = 0;
  [[nodiscard]] virtual Publisher<bool> showPlaybackControls() const = 0;
  [[nodiscard]] virtual Publisher<bool> showAudioFormat() const = 0;

  virtual void setConsistentGapEnabled(bool enabled) = 0;
  virtual void setGapDurationMs(std::int64_t milliseconds) = 0;
  virtual void setShowDebugLog(bool show) = 0;
  /// Gives every setting its default, the display switches included.
  virtual void resetToDefaults() = 0;
};

}  // namespace quorvane
