#pragma once

#include <exception>
#include <memory>

#include "core/audio/sample_rate_controller.hpp"
#include "ports/switch_record.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/task.hpp"

namespace quorvane {

/// A switch as it went: its record, and what the controller threw where it failed.
struct RecordedSwitch {
  SwitchRecord record;
  std::exception_ptr failure;
};

/// Switches the device of `controller` to `draft.to` (a depth of 0 keeps the device's) and
/// fills in the rest of the record: the device's format before and after (the rate the
/// device offers nearest to the one asked for), the time the hardware took to confirm, or the
/// failure in words. `draft.at`, its track and its reason are the caller's. Never throws
/// what the switch throws: that is in `failure`.
Task<RecordedSwitch> switchAndRecord(std::shared_ptr<SampleRateController> controller,
                                     SwitchRecord draft, Scheduler& scheduler);

/// The device's format now: the first output stream's physical format, else its nominal
/// rate; zeros where the device tells neither.
DeviceFormat deviceFormatOf(const SampleRateController& controller);

/// Milliseconds from `start` to `end`.
double millisecondsBetween(std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end);

}  // namespace quorvane
