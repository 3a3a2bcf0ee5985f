#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/linux/config/defaults_file.hpp"
#include "adapters/linux/config/directory_watcher.hpp"
#include "ports/defaults_store.hpp"
#include "ports/logger.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {

/// The defaults domain as one JSON object in a file ("defaults.json") of a directory, shared
/// by every process of the user: a write locks the directory, reads the file as it is now,
/// applies this process's changes to it and replaces it atomically (see DefaultsFile), so
/// another process's writes to other keys are never lost.
///
/// Made with a writer executor, the store writes behind: changes are kept in memory at once
/// and written on that executor, many changes in one write, with `flush()` (and the
/// destructor) writing what is pending; once asked to watch the file, it reads back on the
/// writer what other processes wrote and announces those keys. Without one, each change is
/// written before it returns. No lock of the store is held while the file is read or
/// written. A file that cannot be read (not JSON, too large, too deep) is moved aside with a
/// timestamp in its name and the domain starts empty; members this store cannot type are
/// kept and written back unchanged.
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
  /// Writes changes behind, on `writer` (where a read-only store only reads back).
  JsonFileDefaultsStore(std::filesystem::path directory, std::shared_ptr<SystemLog> log,
                        Executor& writer, Access access = Access::readWrite);
  ~JsonFileDefaultsStore() override;

  /// $XDG_CONFIG_HOME/quorvane, else ~/.config/quorvane (the home directory from the
  /// password database when HOME is not set); throws std::runtime_error when there is none.
  static std::filesystem::path defaultDirectory();

  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override;
  void setValue(const std::string& key, DefaultsValue value) override;
  void removeValue(const std::string& key) override;
  void updateValue(const std::string& key, const Update& update) override;
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override;
  bool flush() override;

  /// From now on, follows other processes' changes to the file: a thread waits for the
  /// kernel to report one and has `reload()` run on the writer. Only for a store made with
  /// a writer; a read-only one watches only a directory that is already there.
  void watchForChanges();

  /// Reads the file again when it changed since this store last read or wrote it, and
  /// announces the keys whose values differ; the watcher calls it on the writer.
  void reload();

  [[nodiscard]] const std::filesystem::path& filePath() const { return file_.path(); }

 private:
  /// A member as JSON text, with its typed value when this store can type it. A data value's
  /// text (the large one) is left empty until the member is written.
  struct Member {
    std::string text;
    std::optional<DefaultsValue> value;
    /// The member's JSON text.
    [[nodiscard]] std::string written() const;
    /// Whether both write the same text.
    bool operator==(const Member& other) const;
  };
  using Members = std::map<std::string, Member>;
  struct Removal {};
  /// One change not yet written, applied in order to the file's members.
  struct Change {
    std::string key;
    std::variant<Member, Removal, Update> what;
  };

  static Member memberOf(DefaultsValue value);
  static Members membersOf(std::map<std::string, nlohmann::json>& json);
  static void apply(Members& members, const Change& change);
  static std::string serialize(const Members& members);

  void load();
  void change(Change change);
  void requireWritable() const;
  /// The file's members for a rewrite: an unreadable file is moved aside and counts as empty.
  Members membersToRewrite();
  /// Writes the pending changes onto the file as it is now; false when it could not.
  bool persist();
  /// Makes `fileMembers` plus the changes still pending this store's view, and announces the
  /// keys that differ from the view before other than by this process's own changes.
  void adopt(Members fileMembers, DefaultsFile::Identity identity);

  std::filesystem::path directory_;
  DefaultsFile file_;
  Logger logger_;
  Access access_ = Access::readWrite;
  mutable std::mutex mutex_;
  Members members_;
  std::vector<Change> pending_;
  DefaultsFile::Identity seen_;
  /// The last write's failure, logged once however often a retry meets it (writes run one
  /// at a time).
  std::string lastWriteProblem_;
  // After the state above: each writes what is pending before that state goes, and the
  // watcher (last, so first to go) stops before either.
  WriteBehind writeBehind_;
  std::unique_ptr<WriteBehind> reloadBehind_;
  std::unique_ptr<DirectoryWatcher> watcher_;
};

}  // namespace quorvane
