#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/defaults_store.hpp"
#include "platform/logger.hpp"

namespace quorvane {

/// The defaults domain as one JSON object in a file ("defaults.json") of a directory.
/// The file is read once at construction; every change rewrites it whole and atomically
/// (temporary file, fsync, rename, fsync of the directory) under one lock, so readers and a
/// crash mid-write only ever see a complete file. A file that cannot be parsed is moved
/// aside with a timestamp in its name and the domain starts empty; members this store
/// cannot type are kept and written back unchanged.
class JsonFileDefaultsStore final : public DefaultsStore {
 public:
  static constexpr const char* kFileName = "defaults.json";

  JsonFileDefaultsStore(std::filesystem::path directory, std::shared_ptr<SystemLog> log);

  /// $XDG_CONFIG_HOME/quorvane, else ~/.config/quorvane.
  static std::filesystem::path defaultDirectory();

  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
  void setValue(const std::string& key, DefaultsValue value) override;
  void removeValue(const std::string& key) override;
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override;

  [[nodiscard]] const std::filesystem::path& filePath() const { return filePath_; }

 private:
  void load();
  void moveAside(const std::string& reason);
  void persistLocked();
  [[nodiscard]] std::string serializeLocked() const;

  std::filesystem::path directory_;
  std::filesystem::path filePath_;
  Logger logger_;
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsValue> values_;
  // The JSON text of every member, typed or not, so a write only encodes what changed.
  std::map<std::string, std::string> memberTexts_;
};

}  // namespace quorvane
