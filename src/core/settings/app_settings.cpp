/*
 * Ties six stored settings to one defaults store and one shared change stream. Creation reads each
 * value; given a main executor, keys changed from outside arrive there and go through reload,
 * which rereads just the settings they name. Resetting takes the ordinary assignment path instead,
 * so it writes to the store.
 */
#include "core/settings/app_settings.hpp"

#include <algorithm>
#include <utility>

namespace quorvane {

AppSettings::AppSettings(std::shared_ptr<DefaultsStore> defaults)
    : defaults_(std::move(defaults)),
      consistentGapEnabled(defaults_, "consistentGapEnabled", kDefaultConsistentGapEnabled,
                           objectWillChange_),
      gapDurationMs(defaults_, "gapDurationMs", kDefaultGapDurationMs, objectWillChange_),
      showDebugLog(defaults_, "showDebugLog", kDefaultShowDebugLog, objectWillChange_),
      showSongInfo(defaults_, "showSongInfo", kDefaultShowSongInfo, objectWillChange_),
      showPlaybackControls(defaults_, "showPlaybackControls", kDefaultShowPlaybackControls,
                           objectWillChange_),
      showAudioFormat(defaults_, "showAudioFormat", kDefaultShowAudioFormat, objectWillChange_) {}

AppSettings::AppSettings(std::shared_ptr<DefaultsStore> defaults, Executor& main)
    : AppSettings(std::move(defaults)) {
  // Subscribed once the delegated constructor has built the settings, since the handler may reach
  // any of them. The handler holds a bare `this`; storeChanges_ is declared last and so is
  // destroyed before the settings.
  storeChanges_ = defaults_->externalChanges().receiveOn(main).sink(
      [this](const std::vector<std::string>& keys) { reload(keys); });
}

// Keys that match no setting are ignored.
void AppSettings::reload(const std::vector<std::string>& keys) {
  const auto changed = [&keys](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // Generic because the settings are of two types, bool and std::int64_t.
  const auto reloadIfChanged = [&changed](auto& setting) {
    if (changed(setting.key())) {
      setting.reload();
    }
  };
  reloadIfChanged(consistentGapEnabled);
  reloadIfChanged(gapDurationMs);
  reloadIfChanged(showDebugLog);
  reloadIfChanged(showSongInfo);
  reloadIfChanged(showPlaybackControls);
  reloadIfChanged(showAudioFormat);
}

void AppSettings::resetToDefaults() {
  consistentGapEnabled.reset();
  gapDurationMs.reset();
  showDebugLog.reset();
  showSongInfo.reset();
  showPlaybackControls.reset();
  showAudioFormat.reset();
}

}  // namespace quorvane
