/*
 * Forwards a settings window's reads and writes to the AppSettings it shares. Each getter hands
 * out the setting's own publisher, so a change made elsewhere, such as a reload from the store,
 * reaches the window too. Setters go through StoredSetting::set, which notifies and writes even
 * when the value is unchanged.
 */
#include "core/settings/app_settings_model.hpp"

#include <utility>

namespace quorvane {

// The settings must not be null: the methods dereference them unchecked.
AppSettingsModel::AppSettingsModel(std::shared_ptr<AppSettings> settings)
    : settings_(std::move(settings)) {}

Publisher<bool> AppSettingsModel::consistentGapEnabled() const {
  return settings_->consistentGapEnabled.publisher();
}

Publisher<std::int64_t> AppSettingsModel::gapDurationMs() const {
  return settings_->gapDurationMs.publisher();
}

Publisher<bool> AppSettingsModel::showDebugLog() const {
  return settings_->showDebugLog.publisher();
}

Publisher<bool> AppSettingsModel::showSongInfo() const {
  return settings_->showSongInfo.publisher();
}

Publisher<bool> AppSettingsModel::showPlaybackControls() const {
  return settings_->showPlaybackControls.publisher();
}

Publisher<bool> AppSettingsModel::showAudioFormat() const {
  return settings_->showAudioFormat.publisher();
}

void AppSettingsModel::setConsistentGapEnabled(bool enabled) {
  settings_->consistentGapEnabled.set(enabled);
}

void AppSettingsModel::setGapDurationMs(std::int64_t milliseconds) {
  settings_->gapDurationMs.set(milliseconds);
}

void AppSettingsModel::setShowDebugLog(bool show) {
  settings_->showDebugLog.set(show);
}

// Also resets the three settings that have no setter here.
void AppSettingsModel::resetToDefaults() {
  settings_->resetToDefaults();
}

}  // namespace quorvane
