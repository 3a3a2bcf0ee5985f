#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/defaults_store.hpp"
#include "platform/logger.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {

/// The defaults domain as one JSON object in a file ("defaults.json") of a directory.
/// The file is read once at construction; changes rewrite it whole and atomically
/// (temporary file, fsync, rename, fsync of the directory), so readers and a crash
/// mid-write only ever see a complete file. Made with a writer executor, the store writes
/// behind: changes are kept in memory at once and written on that executor, many changes
/// in one write, with `flush()` (and the destructor) writing what is pending; without one,
/// each change is written before it returns. No lock is held while the file is written. A file that
/// cannot be parsed is moved aside with a timestamp in its name and the domain starts empty;
/// members this store cannot type are kept and written back unchanged.
class JsonFileDefaultsStore final : public DefaultsStore {
 public:
  static constexpr const char* kFileName = "defaults.json";

  /// A read-only store never writes, renames or creates anything: for commands that only
  /// read, and for runs that take the user's choices without changing them.
  enum class Access { readWrite, readOnly };

  /// Writes each change through, before it returns; a read-only store refuses changes
  /// (std::logic_error).
  JsonFileDefaultsStore(std::filesystem::path directory, std::shared_ptr<SystemLog> log,
                        Access access = Access::readWrite);
  /// Writes changes behind, on `writer`.
  JsonFileDefaultsStore(std::filesystem::path directory, std::shared_ptr<SystemLog> log,
                        Executor& writer);
  ~JsonFileDefaultsStore() override;

  /// $XDG_CONFIG_HOME/quorvane, else ~/.config/quorvane.
  static std::filesystem::path defaultDirectory();

  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
  void setValue(const std::string& key, DefaultsValue value) override;
  void removeValue(const std::string& key) override;
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override;
  bool flush() override;

  [[nodiscard]] const std::filesystem::path& filePath() const { return filePath_; }

 private:
  void load();
  void requireWritable() const;
  void moveAside(const std::string& reason);
  /// Writes the current values; false when the file could not be written.
  bool persist();
  [[nodiscard]] std::string serializeLocked() const;

  std::filesystem::path directory_;
  std::filesystem::path filePath_;
  Logger logger_;
  Access access_ = Access::readWrite;
  mutable std::mutex mutex_;
  std::map<std::string, DefaultsValue> values_;
  // The JSON text of every member, typed or not, so a write only encodes what changed.
  std::map<std::string, std::string> memberTexts_;
  // Last: it writes what is pending before the members above go.
  WriteBehind writeBehind_;
};

}  // namespace quorvane
