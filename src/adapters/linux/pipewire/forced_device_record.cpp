#include "adapters/linux/pipewire/forced_device_record.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/private_file.hpp"

namespace quorvane {
namespace {

/// A record names a clock and a few sinks: a file larger than this is no record of ours.
constexpr std::size_t kLargestRecord = std::size_t{64} * 1024;

/// The highest rate a clock is forced to (PipeWire's own limit for a graph's rate).
constexpr std::uint64_t kHighestRate = 768000;

/// A sample format's name as PipeWire's "audio.format" takes it ("S24_32LE", "F32LE",
/// "UNKNOWN"): anything else in the record is not a value of ours, and is never applied.
bool isFormatName(const std::string& text) {
  constexpr std::size_t kLongest = 16;
  return !text.empty() && text.size() <= kLongest &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

std::optional<std::uint32_t> rateIn(const nlohmann::json& value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kHighestRate) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::optional<std::string> formatIn(const nlohmann::json& value) {
  if (!value.is_string() || !isFormatName(value.get<std::string>())) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

/// A setting as {"before": V, "written": V} ("written" left out where it is not known), each
/// read by `valueIn`; none where either is there and not such a value.
template <typename Value>
std::optional<WrittenSetting<Value>> settingIn(
    const nlohmann::json& json, std::optional<Value> (*valueIn)(const nlohmann::json&)) {
  if (!json.is_object() || !json.contains("before")) {
    return std::nullopt;
  }
  WrittenSetting<Value> setting;
  const auto before = valueIn(json.at("before"));
  if (!before) {
    return std::nullopt;
  }
  setting.before = *before;
  if (json.contains("written")) {
    setting.written = valueIn(json.at("written"));
    if (!setting.written) {
      return std::nullopt;
    }
  }
  return setting;
}

template <typename Value>
nlohmann::json settingJson(const WrittenSetting<Value>& setting) {
  nlohmann::json json = {{"before", setting.before}};
  if (setting.written) {
    json["written"] = *setting.written;
  }
  return json;
}

/// Adds the sinks of `json`'s "sinkFormats", each read by `settingOf`; false where it, or a
/// sink in it, is of another shape.
template <typename Read>
bool addSinks(const nlohmann::json& json, Read settingOf, ForcedDeviceRecord::Contents& contents) {
  const auto sinks = json.find("sinkFormats");
  if (sinks == json.end()) {
    return true;
  }
  if (!sinks->is_object()) {
    return false;
  }
  for (const auto& [name, value] : sinks->items()) {
    std::optional<WrittenSetting<std::string>> setting = settingOf(value);
    if (!setting) {
      return false;
    }
    contents.sinkFormats.emplace(name, std::move(*setting));
  }
  return true;
}

/// A record as this version writes it; none where any part of it is of another shape.
std::optional<ForcedDeviceRecord::Contents> currentShape(const nlohmann::json& json) {
  ForcedDeviceRecord::Contents contents;
  if (const auto clock = json.find("clockRate"); clock != json.end()) {
    contents.clockRate = settingIn<std::uint32_t>(*clock, rateIn);
    if (!contents.clockRate) {
      return std::nullopt;
    }
  }
  const auto sinkSetting = [](const nlohmann::json& value) {
    return settingIn<std::string>(value, formatIn);
  };
  return addSinks(json, sinkSetting, contents) ? std::optional(contents) : std::nullopt;
}

/// A record as earlier versions wrote it: whether the clock was forced, and each sink's
/// format before the first change, with nothing of what was written.
std::optional<ForcedDeviceRecord::Contents> earlierShape(const nlohmann::json& json) {
  ForcedDeviceRecord::Contents contents;
  const auto forced = json.find("clockForced");
  if (forced == json.end() || !forced->is_boolean()) {
    return std::nullopt;
  }
  if (forced->get<bool>()) {
    contents.clockRate = WrittenSetting<std::uint32_t>{0, std::nullopt};
  }
  const auto sinkSetting = [](const nlohmann::json& value) {
    const auto format = formatIn(value);
    return format ? std::optional(WrittenSetting<std::string>{*format, std::nullopt})
                  : std::nullopt;
  };
  return addSinks(json, sinkSetting, contents) ? std::optional(contents) : std::nullopt;
}

}  // namespace

void ForcedDeviceRecord::Contents::add(const Contents& later) {
  if (later.clockRate) {
    if (clockRate) {
      clockRate->written = later.clockRate->written;
    } else {
      clockRate = later.clockRate;
    }
  }
  for (const auto& [name, setting] : later.sinkFormats) {
    const auto [recorded, isNew] = sinkFormats.try_emplace(name, setting);
    if (!isNew) {
      recorded->second.written = setting.written;
    }
  }
}

ForcedDeviceRecord::ForcedDeviceRecord(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<ForcedDeviceRecord::Contents> ForcedDeviceRecord::read() const {
  const PrivateFileRead file = readPrivateFile(file_, kLargestRecord);
  if (file.outcome == PrivateFileRead::Outcome::missing) {
    return Contents{};
  }
  if (file.outcome != PrivateFileRead::Outcome::read) {
    return std::nullopt;
  }
  const auto json = nlohmann::json::parse(file.text, nullptr, false);
  if (!json.is_object()) {
    return std::nullopt;
  }
  return json.contains("clockForced") ? earlierShape(json) : currentShape(json);
}

bool ForcedDeviceRecord::write(const Contents& contents) const {
  nlohmann::json json = {{"sinkFormats", nlohmann::json::object()}};
  if (contents.clockRate) {
    json["clockRate"] = settingJson(*contents.clockRate);
  }
  for (const auto& [name, setting] : contents.sinkFormats) {
    json["sinkFormats"][name] = settingJson(setting);
  }
  return writePrivateFile(file_, json.dump() + '\n');
}

bool ForcedDeviceRecord::exists() const {
  std::error_code error;
  return std::filesystem::exists(file_, error);
}

void ForcedDeviceRecord::remove() const {
  std::error_code error;
  std::filesystem::remove(file_, error);
}

}  // namespace quorvane
