/*
 * Keeps typed settings in memory and stores them as one JSON file. Two maps move together under
 * the mutex: the typed values that readers get, and the JSON text of every member, from which the
 * file is written. Members whose JSON has no typed form live in the text map alone, so they
 * survive a rewrite. Each change marks the write-behind, which calls persist() to write the whole
 * document to a temporary file and rename it over the old one. An unusable file is moved aside on
 * load, unless the store is read-only.
 */
#include "platform/linux/config/json_file_defaults_store.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/linux/config/defaults_json_codec.hpp"
#include "platform/process_environment.hpp"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

std::string utcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Reads errno, so it has to be called before anything else can change it.
std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::system_category().message(errno);
}

/// Writes all of `bytes` to `fd`, retrying short writes.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // Interrupted by a signal before anything was written: the same bytes are tried again.
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(errnoText("write"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Makes the rename itself last through a power loss, since the name lives in the directory. Done
// as far as possible: a failure is not reported, as the new file is already in place.
void fsyncDirectory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

/// Replaces `target` with `contents` so that it is either the old or the new file whole.
void replaceAtomically(const fs::path& target, std::string_view contents) {
  // Created beside the target, because a rename is atomic only within one file system. mkstemp
  // writes the final name over the X's, so the string must be modifiable and is used again for the
  // rename.
  std::string temporary =
      (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    throw std::runtime_error(errnoText("create temporary file"));
  }
  try {
    writeAll(fd, contents);
    // The contents must be on disk before the rename; otherwise a crash could leave the new name
    // on an empty or partial file.
    if (::fsync(fd) != 0) {
      throw std::runtime_error(errnoText("fsync"));
    }
    if (::close(fd) != 0) {
      throw std::runtime_error(errnoText("close"));
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // The text is taken before unlink, which may set errno anew.
    const std::string error = errnoText("rename");
    ::unlink(temporary.c_str());
    throw std::runtime_error(error);
  }
  fsyncDirectory(target.parent_path());
}

}  // namespace

JsonFileDefaultsStore::JsonFileDefaultsStore(fs::path directory, std::shared_ptr<SystemLog> log,
                                             Access access)
    : directory_(std::move(directory)),
      filePath_(directory_ / kFileName),
      logger_(std::move(log), "DefaultsStore"),
      access_(access),
      writeBehind_([this] { return persist(); }) {
  // Needs no lock: no other thread can know the object while it is being constructed.
  load();
}

JsonFileDefaultsStore::JsonFileDefaultsStore(fs::path directory, std::shared_ptr<SystemLog> log,
                                             Executor& writer)
    : directory_(std::move(directory)),
      filePath_(directory_ / kFileName),
      logger_(std::move(log), "DefaultsStore"),
      writeBehind_(writer, [this] { return persist(); }) {
  load();
}

JsonFileDefaultsStore::~JsonFileDefaultsStore() = default;

bool JsonFileDefaultsStore::flush() {
  return writeBehind_.flush();
}

// Called before a change touches the maps, so a refused change leaves the store as it was.
void JsonFileDefaultsStore::requireWritable() const {
  if (access_ == Access::readOnly) {
    throw std::logic_error("the defaults store " + filePath_.string() + " was opened read-only");
  }
}

fs::path JsonFileDefaultsStore::defaultDirectory() {
  // A variable that is set but empty counts as not set. Without a usable HOME either, the path is
  // relative to the working directory.
  if (const auto configHome = processEnvironmentVariable("XDG_CONFIG_HOME");
      configHome && !configHome->empty()) {
    return fs::path(*configHome) / "quorvane";
  }
  const auto home = processEnvironmentVariable("HOME");
  return fs::path(home && !home->empty() ? *home : ".") / ".config" / "quorvane";
}

std::optional<DefaultsValue> JsonFileDefaultsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void JsonFileDefaultsStore::setValue(const std::string& key, DefaultsValue value) {
  requireWritable();
  // Encoded before the lock is taken, to hold it briefly, and before the value is moved from.
  std::string text = defaults_json::encode(value);
  {
    std::lock_guard lock(mutex_);
    memberTexts_.insert_or_assign(key, std::move(text));
    values_.insert_or_assign(key, std::move(value));
  }
  // Marked after the lock is released: persist() takes the same mutex, which would deadlock if the
  // write ran within this call.
  writeBehind_.markDirty();
}

void JsonFileDefaultsStore::removeValue(const std::string& key) {
  requireWritable();
  {
    std::lock_guard lock(mutex_);
    // This also removes a member that was kept only as text and that value() does not find.
    memberTexts_.erase(key);
    values_.erase(key);
  }
  writeBehind_.markDirty();
}

std::map<std::string, DefaultsValue> JsonFileDefaultsStore::allValues() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can go through it without the lock. Members kept only as text are not in
  // it.
  return values_;
}

void JsonFileDefaultsStore::load() {
  std::error_code error;
  // No file yet is the ordinary first run, so nothing is logged.
  if (!fs::exists(filePath_, error)) {
    return;
  }
  std::ifstream file(filePath_, std::ios::binary);
  if (!file) {
    logger_.error("Defaults file " + filePath_.string() + " cannot be read; starting empty");
    return;
  }
  std::stringstream contents;
  contents << file.rdbuf();
  // With exceptions turned off, a syntax error gives a discarded value, which is tested below.
  const nlohmann::json document = nlohmann::json::parse(contents.str(), nullptr, false);
  // Comes before the cases that move the file aside, since a read-only store must not change
  // anything on disk.
  if (access_ == Access::readOnly && (document.is_discarded() || !document.is_object())) {
    logger_.error("Defaults file " + filePath_.string() + " cannot be read; left as it is");
    return;
  }
  if (document.is_discarded()) {
    // Moved away because the next write would otherwise replace the damaged file, and what could
    // still be rescued from it.
    moveAside("cannot be parsed");
    return;
  }
  if (!document.is_object()) {
    moveAside("does not hold a JSON object");
    return;
  }
  for (const auto& [key, member] : document.items()) {
    if (auto typed = defaults_json::decode(member)) {
      // Encoded anew rather than copied, so a loaded member has the same text as one set through
      // setValue().
      memberTexts_.emplace(key, defaults_json::encode(*typed));
      values_.emplace(key, std::move(*typed));
    } else {
      memberTexts_.emplace(key, member.dump());  // kept as it was read
    }
  }
}

void JsonFileDefaultsStore::moveAside(const std::string& reason) {
  fs::path aside = filePath_;
  aside += ".corrupt-" + utcStamp();
  std::error_code error;
  // The stamp counts whole seconds, so a name may be taken already; then -1, -2 and so on are
  // added until one is free.
  for (int attempt = 1; fs::exists(aside, error); ++attempt) {
    aside = filePath_;
    aside += ".corrupt-" + utcStamp() + "-" + std::to_string(attempt);
  }
  fs::rename(filePath_, aside, error);
  if (error) {
    logger_.error("Defaults file " + filePath_.string() + " " + reason +
                  " and could not be moved aside (" + error.message() + "); starting empty");
    return;
  }
  logger_.error("Defaults file " + filePath_.string() + " " + reason + "; kept as " +
                aside.string() + ", starting empty");
}

// The caller must hold the mutex.
std::string JsonFileDefaultsStore::serializeLocked() const {
  std::size_t size = 4;
  for (const auto& [key, text] : memberTexts_) {
    // An estimate to avoid regrowth: separator, quotes and colon take 8 characters, the rest
    // leaves room for escapes in the key. A longer text still fits, as the string grows.
    size += key.size() + text.size() + 16;
  }
  std::string document;
  document.reserve(size);
  document += '{';
  // Only the first member goes without a comma; after it the separator changes. With no members
  // the document is an opening brace, a line break and the closing brace.
  const char* separator = "\n  ";
  for (const auto& [key, text] : memberTexts_) {
    document += separator;
    document += defaults_json::quoted(key);
    document += ": ";
    document += text;
    separator = ",\n  ";
  }
  document += "\n}\n";
  return document;
}

bool JsonFileDefaultsStore::persist() {
  std::string document;
  {
    std::lock_guard lock(mutex_);
    // Only the text is built under the lock; the slow disk work follows without it, so readers and
    // setters are not held up.
    document = serializeLocked();
  }
  try {
    // Creates the directory on the first write, and does nothing when it exists.
    fs::create_directories(directory_);
    replaceAtomically(filePath_, document);
    return true;
  } catch (const std::exception& e) {
    // The value stays in memory; the next write tries again with everything.
    logger_.error("Defaults file " + filePath_.string() + " could not be written: " + e.what());
    return false;
  }
}

}  // namespace quorvane
