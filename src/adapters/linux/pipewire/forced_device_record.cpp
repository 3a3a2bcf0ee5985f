/*
 * Keeps the changes to be undone on the audio graph as one small JSON object. Reading is lenient,
 * taking each well-formed entry and dropping the rest, while writing goes through a second file,
 * so a reader finds the old record or the new one.
 */
#include "adapters/linux/pipewire/forced_device_record.hpp"

#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane {

void ForcedDeviceRecord::Contents::merge(const Contents& other) {
  clockForced = clockForced || other.clockForced;
  // Inserting skips names already present, so a sink held here as "S16LE" stays so when `other`
  // says "S24LE".
  sinkFormats.insert(other.sinkFormats.begin(), other.sinkFormats.end());
}

ForcedDeviceRecord::ForcedDeviceRecord(std::filesystem::path file) : file_(std::move(file)) {}

ForcedDeviceRecord::Contents ForcedDeviceRecord::read() const {
  std::ifstream in(file_);
  if (!in) {
    return {};
  }
  // With exceptions off, malformed text gives a discarded value, which is no object and so reads
  // as empty.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  Contents contents;
  if (!json.is_object()) {
    return contents;
  }
  if (const auto forced = json.find("clockForced"); forced != json.end() && forced->is_boolean()) {
    contents.clockForced = forced->get<bool>();
  }
  if (const auto sinks = json.find("sinkFormats"); sinks != json.end() && sinks->is_object()) {
    for (const auto& [name, format] : sinks->items()) {
      if (format.is_string()) {
        contents.sinkFormats[name] = format.get<std::string>();
      }
    }
  }
  return contents;
}

bool ForcedDeviceRecord::write(const Contents& contents) const {
  nlohmann::json json = {{"clockForced", contents.clockForced},
                         {"sinkFormats", contents.sinkFormats}};
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  std::filesystem::path temporary = file_;
  // The new file lies in the same directory because a rename cannot cross file systems.
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << json.dump() << '\n';
    if (!out.flush()) {
      return false;
    }
  }
  std::filesystem::rename(temporary, file_, error);
  return !error;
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
