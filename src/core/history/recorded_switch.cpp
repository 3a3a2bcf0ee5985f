/*
 * Switches a device's format and hands back how it went as data, so that a failed switch still
 * leaves a record. The format is read before the change and again after it, so that `to` ends as
 * what the device reports and not as what was asked.
 */
#include "core/history/recorded_switch.hpp"

#include <utility>

namespace quorvane {

DeviceFormat deviceFormatOf(const SampleRateController& controller) {
  try {
    const AudioStreamBasicDescription format = controller.getCurrentStreamFormat();
    return DeviceFormat{format.mSampleRate, format.mBitsPerChannel};
  } catch (const std::exception&) {
    return DeviceFormat{controller.currentSampleRate().value(),
                        controller.currentBitDepth().value()};
  }
}

double millisecondsBetween(std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

Task<RecordedSwitch> switchAndRecord(std::shared_ptr<SampleRateController> controller,
                                     SwitchRecord draft, Scheduler& scheduler) {
  RecordedSwitch recorded{std::move(draft), nullptr};
  SwitchRecord& record = recorded.record;
  record.from = deviceFormatOf(*controller);
  const auto asked = scheduler.now();
  const std::optional<std::uint32_t> depth =
      record.to.bitDepth != 0 ? std::optional(record.to.bitDepth) : std::nullopt;
  try {
    co_await controller->setAudioFormat(record.to.sampleRate, depth);
    // Timed before the format is read back, so that the reading does not count as confirmation.
    // When `setAudioFormat` throws, `to` keeps the format asked for.
    record.confirmationMs = millisecondsBetween(asked, scheduler.now());
    record.to = deviceFormatOf(*controller);
  } catch (const std::exception& error) {
    recorded.failure = std::current_exception();
    record.failure = error.what();
  } catch (...) {
    // Catches what does not derive from std::exception, which has no text of its own.
    recorded.failure = std::current_exception();
    record.failure = "an unknown error";
  }
  co_return recorded;
}

}  // namespace quorvane
