/*
 * Keeps a process's settings in memory and merges its changes into a JSON file that other
 * processes also write. A change is applied to `members_` at once and queued in `pending_`;
 * `persist()` replays the queue onto the file's present contents and replaces the file. It and
 * `reload()` hand the file's members to `adopt()`, which lays changes still queued over them and
 * announces the keys that differ. `mutex_` guards `members_`, `pending_` and `seen_`, and is not
 * held during file access.
 */
#include "adapters/linux/config/json_file_defaults_store.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "adapters/linux/config/defaults_json_codec.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace fs = std::filesystem;

// `file_` is built from the member `directory_`, because the parameter has already been moved from
// by then.
JsonFileDefaultsStore::JsonFileDefaultsStore(fs::path directory, std::shared_ptr<SystemLog> log,
                                             Access access)
    : directory_(std::move(directory)),
      file_(directory_ / kFileName),
      logger_(std::move(log), "DefaultsStore"),
      access_(access),
      writeBehind_([this] { return persist(); }) {
  load();
}

JsonFileDefaultsStore::JsonFileDefaultsStore(fs::path directory, std::shared_ptr<SystemLog> log,
                                             Executor& writer, Access access)
    : directory_(std::move(directory)),
      file_(directory_ / kFileName),
      logger_(std::move(log), "DefaultsStore"),
      access_(access),
      writeBehind_(writer, [this] { return persist(); }),
      reloadBehind_(std::make_unique<WriteBehind>(writer, [this] {
        reload();
        return true;
      })) {
  load();
}

void JsonFileDefaultsStore::watchForChanges() {
  // Without a writer there is nothing to run a reload on. A second call keeps the first watcher,
  // even one that found nothing to watch.
  if (!reloadBehind_ || watcher_) {
    return;
  }
  if (access_ == Access::readWrite) {
    std::error_code error;
    fs::create_directories(directory_, error);  // so that there is something to watch
  }
  std::vector<fs::path> directories{directory_};
  // Replacing the target of a link raises no event in the directory that holds the link, so both
  // directories are watched.
  if (const fs::path target = file_.target().parent_path(); target != directory_) {
    directories.push_back(target);  // a linked file's own directory
  }
  // The callback only marks: the read runs through `reloadBehind_`, not on the watcher's thread.
  // This store's own writes raise events too, and `reload()` drops those by comparing identities.
  watcher_ = std::make_unique<DirectoryWatcher>(directories, kFileName,
                                                [this] { reloadBehind_->markDirty(); });
  if (!watcher_->isWatching()) {
    logger_.info("Defaults file " + filePath().string() +
                 " is not watched; other processes' changes are seen at the next start");
  }
}

JsonFileDefaultsStore::~JsonFileDefaultsStore() = default;

fs::path JsonFileDefaultsStore::defaultDirectory() {
  const fs::path config = UserDirectories().configHome();
  // An empty base would give the relative path `quorvane`, which depends on where the program was
  // started.
  if (config.empty()) {
    throw std::runtime_error(
        "no home directory is known for this user: set HOME or XDG_CONFIG_HOME");
  }
  return config / "quorvane";
}

bool JsonFileDefaultsStore::flush() {
  return writeBehind_.flush();
}

// Runs ahead of each `change()`, so a read-only store's `pending_` stays empty and `persist()`
// returns before it touches the directory.
void JsonFileDefaultsStore::requireWritable() const {
  if (access_ == Access::readOnly) {
    throw std::logic_error("the defaults store " + filePath().string() + " was opened read-only");
  }
}

std::optional<DefaultsValue> JsonFileDefaultsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = members_.find(key);
  if (found == members_.end()) {
    return std::nullopt;
  }
  // Also empty for a member that is present but could not be typed, so a caller cannot tell it
  // from a missing key.
  return found->second.value;
}

std::map<std::string, DefaultsValue> JsonFileDefaultsStore::allValues() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, DefaultsValue> values;
  for (const auto& [key, member] : members_) {
    if (member.value) {
      values.emplace(key, *member.value);
    }
  }
  return values;
}

void JsonFileDefaultsStore::setValue(const std::string& key, DefaultsValue value) {
  requireWritable();
  change({key, memberOf(std::move(value))});
}

void JsonFileDefaultsStore::removeValue(const std::string& key) {
  requireWritable();
  change({key, Removal{}});
}

// `update` is stored and run more than once: here on the view in memory, then in `persist()` on
// the file's value. With 4 in memory, an increment shows 5; if another process has since written
// 7, the file gets 8. It runs here with `mutex_` held, so it must not call back into this store.
void JsonFileDefaultsStore::updateValue(const std::string& key, const Update& update) {
  requireWritable();
  change({key, update});
}

void JsonFileDefaultsStore::change(Change change) {
  {
    std::lock_guard lock(mutex_);
    // Applied and queued under one lock, so `pending_` has the order in which the view changed. An
    // update that throws leaves both untouched.
    apply(members_, change);
    pending_.push_back(std::move(change));
  }
  // Outside the lock, because a store without a writer persists before this returns, and
  // `persist()` takes `mutex_` itself.
  writeBehind_.markDirty();
}

JsonFileDefaultsStore::Member JsonFileDefaultsStore::memberOf(DefaultsValue value) {
  if (std::holds_alternative<Data>(value)) {
    return {{}, std::move(value)};  // encoded when written: a read needs not pay for it
  }
  std::string text = defaults_json::encode(value);
  return {std::move(text), std::move(value)};
}

// Empty text together with a value marks data not yet encoded; encoded JSON is never empty, so the
// two cases cannot be confused.
std::string JsonFileDefaultsStore::Member::written() const {
  return text.empty() && value ? defaults_json::encode(*value) : text;
}

bool JsonFileDefaultsStore::Member::operator==(const Member& other) const {
  const Data* data = value ? std::get_if<Data>(&*value) : nullptr;
  const Data* otherData = other.value ? std::get_if<Data>(&*other.value) : nullptr;
  if (data != nullptr && otherData != nullptr) {
    return *data == *otherData;  // the same bytes write the same text
  }
  return written() == other.written();
}

// Moves binary values out of `json`, so the caller must not read those members afterwards.
JsonFileDefaultsStore::Members JsonFileDefaultsStore::membersOf(
    std::map<std::string, nlohmann::json>& json) {
  Members members;
  for (auto& [key, member] : json) {
    if (member.is_binary()) {  // data, read as such: taken, not copied
      members.emplace(key, memberOf(Data(std::move(static_cast<Data&>(member.get_binary())))));
    } else if (auto typed = defaults_json::decode(member)) {
      members.emplace(key, memberOf(std::move(*typed)));
    } else {
      members.emplace(key, Member{member.dump(), std::nullopt});  // kept as it was read
    }
  }
  return members;
}

// Takes no lock: a caller passing `members_` must hold `mutex_`. The change is left intact, since
// it is applied again to the file's members. An update sees an untyped member as absent, and one
// that returns nothing removes the key; removing a missing key does nothing.
void JsonFileDefaultsStore::apply(Members& members, const Change& change) {
  struct Applier {
    Members& members;
    const std::string& key;
    void operator()(const Member& member) const { members.insert_or_assign(key, member); }
    void operator()(const Removal&) const { members.erase(key); }
    void operator()(const Update& update) const {
      auto found = members.find(key);
      auto next = update(found == members.end() ? std::nullopt : found->second.value);
      if (next) {
        members.insert_or_assign(key, memberOf(std::move(*next)));
      } else {
        members.erase(key);
      }
    }
  };
  std::visit(Applier{members, change.key}, change.what);
}

std::string JsonFileDefaultsStore::serialize(const Members& members) {
  std::size_t size = 4;
  for (const auto& [key, member] : members) {
    const Data* data = member.value ? std::get_if<Data>(&*member.value) : nullptr;
    // Only an estimate for the reservation; a wrong one costs a reallocation, not correctness. A
    // 4-character key with 300 bytes of data adds 4 + (300 / 3 * 4 + 16) + 16 = 436.
    size += key.size() + (data != nullptr ? data->size() / 3 * 4 + 16 : member.text.size()) + 16;
  }
  std::string document;
  document.reserve(size);
  document += '{';
  const char* separator = "\n  ";
  for (const auto& [key, member] : members) {
    document += separator;
    document += defaults_json::quoted(key);
    document += ": ";
    // Text that is already there is appended directly, which saves the copy `written()` would
    // return.
    if (member.text.empty()) {
      document += member.written();
    } else {
      document += member.text;
    }
    separator = ",\n  ";
  }
  document += "\n}\n";
  return document;
}

// Called from the constructors only. It sets the view directly rather than through `adopt()`, so
// the first read announces nothing.
void JsonFileDefaultsStore::load() {
  DefaultsFile::Contents contents = file_.read();
  if (contents.status == DefaultsFile::Contents::Status::unreadable) {
    if (access_ == Access::readOnly) {
      logger_.error("Defaults file " + filePath().string() + " " + contents.problem +
                    "; left as it is, reading no settings");
      return;
    }
    try {
      const fs::path aside = file_.moveAside();
      logger_.error("Defaults file " + filePath().string() + " " + contents.problem + "; kept as " +
                    aside.string() + ", starting empty");
    } catch (const std::exception& e) {
      logger_.error("Defaults file " + filePath().string() + " " + contents.problem +
                    " and could not be moved aside (" + e.what() + "); starting empty");
    }
    return;
  }
  Members members = membersOf(contents.members);
  std::lock_guard lock(mutex_);
  members_ = std::move(members);
  seen_ = contents.identity;
}

// Unlike in `load()`, a failure to move the file aside is not caught here: it reaches the handler
// in `persist()`, so the unreadable file is not overwritten and the changes stay queued.
JsonFileDefaultsStore::Members JsonFileDefaultsStore::membersToRewrite() {
  DefaultsFile::Contents contents = file_.read();
  if (contents.status == DefaultsFile::Contents::Status::unreadable) {
    // Whatever made it unreadable is kept for the user; the rewrite starts from nothing.
    const fs::path aside = file_.moveAside();
    logger_.error("Defaults file " + filePath().string() + " " + contents.problem + "; kept as " +
                  aside.string() + " before rewriting it");
    return {};
  }
  return membersOf(contents.members);
}

// Takes the queue in one swap, so changes made during the write collect in `pending_` for the next
// one.
bool JsonFileDefaultsStore::persist() {
  std::vector<Change> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
  }
  if (batch.empty()) {
    return true;
  }
  try {
    fs::create_directories(directory_);
    // Held from the read to the replacement, so no other process taking this lock can write in
    // between and have its keys overwritten. The directory has to exist before it can be locked.
    const DirectoryLock exclusive(directory_);  // other processes wait for this rewrite
    if (const int removed = file_.removeAbandonedTemporaries(); removed > 0) {
      logger_.info("Removed " + std::to_string(removed) +
                   " temporary defaults file(s) that an interrupted write left behind");
    }
    Members members = membersToRewrite();
    for (const Change& change : batch) {
      apply(members, change);
    }
    file_.replace(serialize(members));
    lastWriteProblem_.clear();
    // Recording the identity of the file just written makes `reload()` ignore the event this write
    // causes.
    adopt(std::move(members), file_.identity());
    return true;
  } catch (const std::exception& e) {
    std::string problem = "Defaults file " + filePath().string() + " could not be written: ";
    problem += e.what();
    if (problem != lastWriteProblem_) {
      logger_.error(problem);  // once while the same problem lasts: every retry meets it
      lastWriteProblem_ = std::move(problem);
    }
    // Order decides the result: a failed `a = 1` goes back ahead of a newer `a = 2`, so the retry
    // still ends with 2.
    std::lock_guard lock(mutex_);
    // Kept, before anything changed since, for the next write to try again.
    pending_.insert(pending_.begin(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
    return false;
  }
}

void JsonFileDefaultsStore::reload() {
  const DefaultsFile::Identity now = file_.identity();
  {
    std::lock_guard lock(mutex_);
    if (now == seen_) {
      return;
    }
  }
  DefaultsFile::Contents contents = file_.read();
  if (contents.status == DefaultsFile::Contents::Status::unreadable) {
    return;  // kept as it is until this store next writes
  }
  // Stores the identity that came with the contents, not `now`: the file may have been replaced
  // between the two calls.
  adopt(membersOf(contents.members), contents.identity);
}

void JsonFileDefaultsStore::adopt(Members fileMembers, DefaultsFile::Identity identity) {
  std::vector<std::string> changedKeys;
  {
    std::lock_guard lock(mutex_);
    // Without this, a change not yet written would vanish from the view until the next write.
    for (const Change& change : pending_) {
      apply(fileMembers, change);
    }
    // This loop finds new and changed keys, the next one keys that are gone, so no key is listed
    // twice. This process's own changes are already in `members_` and compare equal.
    for (const auto& [key, member] : fileMembers) {
      auto before = members_.find(key);
      if (before == members_.end() || !(before->second == member)) {
        changedKeys.push_back(key);
      }
    }
    for (const auto& [key, member] : members_) {
      if (!fileMembers.contains(key)) {
        changedKeys.push_back(key);
      }
    }
    members_ = std::move(fileMembers);
    seen_ = identity;
  }
  // Announced after the lock is released, so that code reacting to it can read the store.
  if (!changedKeys.empty()) {
    announceExternalChanges(changedKeys);
  }
}

}  // namespace quorvane
