#pragma once

#include <QObject>
#include <QtGlobal>
#include <memory>

#include "ports/settings_model.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// The settings the settings view edits, as QML properties. Reads come from values the
/// bridge keeps from each of the model's publishers, so a change made anywhere (a reset, another
/// window, the program itself) shows at once; writes go straight to the model, which
/// stores them. Lives on the GUI thread: a setting assigned on another thread reaches the
/// bridge through its thread's event queue.
class SettingsBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool consistentGapEnabled READ consistentGapEnabled WRITE setConsistentGapEnabled
                 NOTIFY consistentGapEnabledChanged)
  /// The stored gap as it is, also outside the range the view offers.
  Q_PROPERTY(
      qint64 gapDurationMs READ gapDurationMs WRITE setGapDurationMs NOTIFY gapDurationMsChanged)
  Q_PROPERTY(bool showDebugLog READ showDebugLog WRITE setShowDebugLog NOTIFY showDebugLogChanged)

 public:
  explicit SettingsBridge(std::shared_ptr<SettingsModel> settings, QObject* parent = nullptr);

  [[nodiscard]] bool consistentGapEnabled() const { return consistentGapEnabled_; }
  void setConsistentGapEnabled(bool enabled);
  [[nodiscard]] qint64 gapDurationMs() const { return gapDurationMs_; }
  void setGapDurationMs(qint64 milliseconds);
  [[nodiscard]] bool showDebugLog() const { return showDebugLog_; }
  void setShowDebugLog(bool show);

  Q_INVOKABLE void resetToDefaults();

 Q_SIGNALS:
  void consistentGapEnabledChanged();
  void gapDurationMsChanged();
  void showDebugLogChanged();
  /// After any of the six settings is assigned, once the bridge's properties are current.
  void changed();

 private:
  /// Runs `update` on the bridge's thread: at once when already there, else queued.
  template <typename Update>
  void onOwnThread(Update update);
  /// Keeps `copy` equal to the latest of `values`, sending `notify` and `changed` after each.
  template <typename T, typename Copy>
  void mirror(const Publisher<T>& values, Copy& copy, void (SettingsBridge::*notify)());

  std::shared_ptr<SettingsModel> settings_;
  // Each is given the setting's value as the bridge subscribes, in its constructor.
  bool consistentGapEnabled_ = false;
  qint64 gapDurationMs_ = 0;
  bool showDebugLog_ = false;
  Cancellables subscriptions_;
};

}  // namespace quorvane
