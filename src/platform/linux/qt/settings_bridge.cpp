/*
 * Carries settings between the shared AppSettings and Qt signals. Writes go straight to the
 * settings; the change comes back through the publishers, is moved to this object's thread, kept
 * in a member and then signalled. The setters therefore emit nothing themselves.
 */
#include "platform/linux/qt/settings_bridge.hpp"

#include <QMetaObject>
#include <QThread>
#include <cstdint>
#include <utility>

namespace quorvane {

// Runs the update at once on the object's own thread, and otherwise queues it for that thread's
// event loop. The members are thus written and the signals emitted on one thread, whichever thread
// changed the setting.
template <typename Update>
void SettingsBridge::onOwnThread(Update update) {
  if (QThread::currentThread() == thread()) {
    update();
  } else {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
  }
}

// A setting's publisher hands over the new value before the setting stores it, so the
// bridge keeps that value rather than reading the setting back, which would still give the
// old one while the notification runs.
SettingsBridge::SettingsBridge(std::shared_ptr<AppSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  settings_->consistentGapEnabled.publisher()
      .sink([this](bool enabled) {
        onOwnThread([this, enabled] {
          // The member is written before the signals, so a slot that reads it back gets the new
          // value.
          consistentGapEnabled_ = enabled;
          Q_EMIT consistentGapEnabledChanged();
          Q_EMIT changed();
        });
      })
      .storeIn(subscriptions_);
  settings_->gapDurationMs.publisher()
      .sink([this](std::int64_t milliseconds) {
        onOwnThread([this, milliseconds] {
          gapDurationMs_ = milliseconds;
          Q_EMIT gapDurationMsChanged();
          Q_EMIT changed();
        });
      })
      .storeIn(subscriptions_);
  settings_->showDebugLog.publisher()
      .sink([this](bool show) {
        onOwnThread([this, show] {
          showDebugLog_ = show;
          Q_EMIT showDebugLogChanged();
          Q_EMIT changed();
        });
      })
      .storeIn(subscriptions_);
  // These three settings have no member here, so their values are dropped and just the general
  // signal is sent.
  for (const auto* setting :
       {&settings_->showSongInfo, &settings_->showPlaybackControls, &settings_->showAudioFormat}) {
    setting->publisher()
        .sink([this](bool /*value*/) { onOwnThread([this] { Q_EMIT changed(); }); })
        .storeIn(subscriptions_);
  }
}

void SettingsBridge::setConsistentGapEnabled(bool enabled) {
  settings_->consistentGapEnabled.set(enabled);
}

void SettingsBridge::setGapDurationMs(qint64 milliseconds) {
  settings_->gapDurationMs.set(milliseconds);
}

void SettingsBridge::setShowDebugLog(bool show) {
  settings_->showDebugLog.set(show);
}

void SettingsBridge::resetToDefaults() {
  settings_->resetToDefaults();
}

}  // namespace quorvane
