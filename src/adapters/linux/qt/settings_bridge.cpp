#include "adapters/linux/qt/settings_bridge.hpp"

#include <QMetaObject>
#include <QThread>
#include <cstdint>
#include <utility>

namespace quorvane {

template <typename Update>
void SettingsBridge::onOwnThread(Update update) {
  if (QThread::currentThread() == thread()) {
    update();
  } else {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
  }
}

template <typename T, typename Copy>
void SettingsBridge::mirror(const Publisher<T>& values, Copy& copy,
                            void (SettingsBridge::*notify)()) {
  values
      .sink([this, &copy, notify](const T& value) {
        onOwnThread([this, &copy, notify, value] {
          copy = static_cast<Copy>(value);
          Q_EMIT(this->*notify)();
          Q_EMIT changed();
        });
      })
      .storeIn(subscriptions_);
}

// A setting's publisher hands over the new value before the setting stores it, so the
// bridge keeps that value rather than reading the setting back, which would still give the
// old one while the notification runs.
SettingsBridge::SettingsBridge(std::shared_ptr<SettingsModel> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  mirror(settings_->consistentGapEnabled(), consistentGapEnabled_,
         &SettingsBridge::consistentGapEnabledChanged);
  mirror(settings_->gapDurationMs(), gapDurationMs_, &SettingsBridge::gapDurationMsChanged);
  mirror(settings_->showDebugLog(), showDebugLog_, &SettingsBridge::showDebugLogChanged);
  for (const auto& values : {settings_->showSongInfo(), settings_->showPlaybackControls(),
                             settings_->showAudioFormat()}) {
    values.sink([this](bool /*value*/) { onOwnThread([this] { Q_EMIT changed(); }); })
        .storeIn(subscriptions_);
  }
}

void SettingsBridge::setConsistentGapEnabled(bool enabled) {
  settings_->setConsistentGapEnabled(enabled);
}

void SettingsBridge::setGapDurationMs(qint64 milliseconds) {
  settings_->setGapDurationMs(milliseconds);
}

void SettingsBridge::setShowDebugLog(bool show) {
  settings_->setShowDebugLog(show);
}

void SettingsBridge::resetToDefaults() {
  settings_->resetToDefaults();
}

}  // namespace quorvane
