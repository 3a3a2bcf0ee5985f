/*
 * Binds six settings to one defaults store, each under its own key and default value, and passes
 * the same objectWillChange_ to all of them.
 */
#include "settings/app_settings.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace quorvane {

// The settings take defaults_, not the parameter, which is empty after the move. Members
// initialise in declaration order, so defaults_ has to be declared before them.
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

const std::shared_ptr<AppSettings>& AppSettings::shared() {
  // Built on the first call, once even with several threads calling, so the platform's defaults
  // store must be in place by then.
  static const std::shared_ptr<AppSettings> instance =
      std::make_shared<AppSettings>(Platform::current().defaults);
  return instance;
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
