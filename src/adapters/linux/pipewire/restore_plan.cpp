#include "adapters/linux/pipewire/restore_plan.hpp"

namespace quorvane {
namespace {

/// The value `setting` goes back to, given what it holds `now`; none where it stays.
template <typename Value>
std::optional<Value> putBack(const WrittenSetting<Value>& setting, const Value& now) {
  const bool stillOurs = !setting.written || *setting.written == now;
  if (!stillOurs || now == setting.before) {
    return std::nullopt;
  }
  return setting.before;
}

}  // namespace

RestorePlan restorePlan(const ForcedDeviceRecord::Contents& record, const GraphSettingsNow& now) {
  RestorePlan plan;
  if (record.clockRate) {
    plan.clockRate = putBack(*record.clockRate, now.clockRate);
  }
  for (const auto& [sink, setting] : record.sinkFormats) {
    const auto current = now.sinkFormats.find(sink);
    if (current == now.sinkFormats.end()) {
      continue;  // gone since: nothing to undo
    }
    if (auto format = putBack(setting, current->second)) {
      plan.sinkFormats.emplace(sink, std::move(*format));
    }
  }
  return plan;
}

}  // namespace quorvane
