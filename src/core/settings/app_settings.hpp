#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/settings/stored_setting.hpp"
#include "ports/defaults_store.hpp"
#include "runtime/event_stream.hpp"
#include "runtime/executor.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// The user's six settings, read from the defaults store at creation and written through on
/// every assignment. Stored values are kept as they are; readers bound what they need (a
/// negative or huge gap reaches them unchanged). Made with the main executor, the settings
/// also take the values that another process (`quorvane defaults write`) stores, there.
class AppSettings {
 public:
  static constexpr bool kDefaultConsistentGapEnabled = true;
  static constexpr std::int64_t kDefaultGapDurationMs = 450;
  static constexpr bool kDefaultShowDebugLog = false;
  static constexpr bool kDefaultShowSongInfo = false;
  static constexpr bool kDefaultShowPlaybackControls = false;
  static constexpr bool kDefaultShowAudioFormat = true;

  explicit AppSettings(std::shared_ptr<DefaultsStore> defaults);
  AppSettings(std::shared_ptr<DefaultsStore> defaults, Executor& main);
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  /// The process-wide instance over the installed platform's store, created on first use by the
  /// composition root.
  static const std::shared_ptr<AppSettings>& shared();

  /// Assigns every setting its default, in table order; each assignment notifies and writes.
  void resetToDefaults();

  /// Sent before any setting changes (the object's change notification as a whole).
  [[nodiscard]] Publisher<std::monostate> objectWillChange() const {
    return objectWillChange_.publisher();
  }

 private:
  std::shared_ptr<DefaultsStore> defaults_;
  EventStream<std::monostate> objectWillChange_;

 public:
  StoredSetting<bool> consistentGapEnabled;
  StoredSetting<std::int64_t> gapDurationMs;
  StoredSetting<bool> showDebugLog;
  StoredSetting<bool> showSongInfo;
  StoredSetting<bool> showPlaybackControls;
  StoredSetting<bool> showAudioFormat;

 private:
  void reload(const std::vector<std::string>& keys);

  Subscription storeChanges_;
};

}  // namespace quorvane
