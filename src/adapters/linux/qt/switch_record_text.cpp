/*
 * Turns one switch record's fields into display strings for the history window. The column
 * functions share one dash for values the record lacks, and format and milliseconds build on
 * kilohertz and the shared duration text. No state is kept, so calls may come in any order.
 */
#include "adapters/linux/qt/switch_record_text.hpp"

#include <QDateTime>

#include "support/milliseconds_text.hpp"

namespace quorvane {
namespace {

const QString kNone = QStringLiteral("\u2014");

}  // namespace

QString SwitchRecordText::kilohertz(double rate) {
  // Seven significant digits hold every rate up to DSD's MHz with its fraction, and
  // drop the ".0" a whole kHz would otherwise carry.
  return QString::number(rate / 1000, 'g', 7);
}

QString SwitchRecordText::format(const DeviceFormat& format) {
  if (!(format.sampleRate > 0)) {  // NaN included
    return kNone;
  }
  QString rate = kilohertz(format.sampleRate) + QStringLiteral(" kHz");
  if (format.bitDepth == 0) {
    return rate;
  }
  return QStringLiteral("%1 bit / %2").arg(format.bitDepth).arg(rate);
}

QString SwitchRecordText::when(std::chrono::system_clock::time_point at) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  // Converted to the local time zone by QDateTime, after the cast has dropped everything below a
  // millisecond.
  return QDateTime::fromMSecsSinceEpoch(sinceEpoch.count())
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString SwitchRecordText::track(const SwitchRecord& record) {
  const std::string& name = record.trackName();
  return name.empty() ? kNone : QString::fromStdString(name);
}

QString SwitchRecordText::confirmed(const SwitchRecord& record) {
  // A failure wins over a confirmation time, so a record holding both shows only the reason.
  if (record.failure) {
    return QStringLiteral("Failed: ") + QString::fromStdString(*record.failure);
  }
  return record.confirmationMs ? milliseconds(*record.confirmationMs) : kNone;
}

QString SwitchRecordText::silence(const SwitchRecord& record) {
  // Tested before the length, so a silence that never ended is not shown as a duration.
  if (record.playedAgain == false) {
    return QStringLiteral("Never played again");
  }
  return record.silenceMs ? milliseconds(*record.silenceMs) : kNone;
}

QString SwitchRecordText::bitPerfect(const SwitchRecord& record) {
  if (!record.bitPerfect) {
    return kNone;
  }
  // A verdict of false gives the cross; only a missing verdict gives the dash above.
  return *record.bitPerfect ? QStringLiteral("\u2713") : QStringLiteral("\u2717");
}

QString SwitchRecordText::milliseconds(double value) {
  return QString::fromStdString(millisecondsText(value));
}

}  // namespace quorvane
