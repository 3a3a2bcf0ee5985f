#pragma once

#include <QString>
#include <chrono>

#include "ports/switch_record.hpp"

namespace quorvane {

/// The words a switch record is shown by in the switch history window, one function a
/// column. A value the record does not hold is shown as a dash, never as zero.
struct SwitchRecordText {
  /// A rate in hertz as kHz, with a fraction only where it has one: 44100 gives "44.1",
  /// 96000 gives "96".
  static QString kilohertz(double rate);
  /// "16 bit / 44.1 kHz"; the rate alone where the device did not tell its depth.
  static QString format(const DeviceFormat& format);
  /// The local date and time, "2024-05-01 21:04:05": one width, ordered as it reads.
  static QString when(std::chrono::system_clock::time_point at);
  /// The track's title, else its key, else a dash (a choice in the menu has no track).
  static QString track(const SwitchRecord& record);
  /// The hardware's confirmation time, or why the device did not take the format.
  static QString confirmed(const SwitchRecord& record);
  static QString silence(const SwitchRecord& record);
  /// A tick, a cross, or a dash where no verdict was taken.
  static QString bitPerfect(const SwitchRecord& record);
  /// A duration rounded to the millisecond, "412 ms".
  static QString milliseconds(double value);
};

}  // namespace quorvane
