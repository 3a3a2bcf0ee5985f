#pragma once

#include <cstdint>
#include <memory>

#include "core/settings/app_settings.hpp"
#include "ports/settings_model.hpp"

namespace quorvane {

/// The app settings as the model of a settings window: values and writes go straight to
/// the settings, which store them.
class AppSettingsModel final : public SettingsModel {
 public:
  explicit AppSettingsModel(std::shared_ptr<AppSettings> settings);

  [[nodiscard]] Publisher<bool> consistentGapEnabled() const override;
  [[nodiscard]] Publisher<std::int64_t> gapDurationMs() const override;
  [[nodiscard]] Publisher<bool> showDebugLog() const override;
  [[nodiscard]] Publisher<bool> showSongInfo() const override;
  [[nodiscard]] Publisher<bool> showPlaybackControls() const override;
  [[nodiscard]] Publisher<bool> showAudioFormat() const override;

  void setConsistentGapEnabled(bool enabled) override;
  void setGapDurationMs(std::int64_t milliseconds) override;
  void setShowDebugLog(bool show) override;
  void resetToDefaults() override;

 private:
  std::shared_ptr<AppSettings> settings_;
};

}  // namespace quorvane
