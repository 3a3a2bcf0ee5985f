#include "adapters/linux/config/defaults_file.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/linux/config/defaults_json_codec.hpp"
#include "adapters/linux/config/json_object_splitter.hpp"
#include "support/file_descriptor.hpp"
#include "support/system_calls.hpp"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

DefaultsFile::Identity identityOf(const struct stat& status) {
  return {static_cast<std::uintmax_t>(status.st_dev), static_cast<std::uintmax_t>(status.st_ino),
          static_cast<std::intmax_t>(status.st_size), status.st_mtim};
}

void writeOrThrow(int fd, std::string_view bytes) {
  if (!writeAll(fd, bytes)) {
    throw std::runtime_error(errnoText("write"));
  }
}

/// The whole of an open file of at most `limit` bytes (`expectedSize` as last measured); empty
/// when it is larger.
std::optional<std::string> readAll(int fd, std::uintmax_t limit, std::size_t expectedSize) {
  // Read straight into the text, a little past the size measured to see that it ended.
  std::string contents(expectedSize + 4096, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.size()) {
      if (contents.size() > limit) {
        return std::nullopt;  // grew past the limit since it was measured
      }
      contents.resize(contents.size() * 2);
    }
    const ssize_t got = ::read(fd, contents.data() + filled, contents.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(errnoText("read"));
    }
    if (got == 0) {
      contents.resize(filled);
      if (contents.size() > limit) {
        return std::nullopt;
      }
      return contents;
    }
    filled += static_cast<std::size_t>(got);
  }
}

void fsyncDirectory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    ::fsync(fd.get());
  }
}

/// The members of a file's object, each read on its own, a data value straight from its base64
/// text (a JSON document of a large one costs many times its size); none where the file is
/// not wholly valid or nests too deep.
std::optional<std::map<std::string, nlohmann::json>> readMembers(std::string_view text) {
  // The JSON parser takes a NUL for the end of its input: such a text is left to its reading
  // of the whole.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto split = JsonObjectSplitter::split(text, DefaultsFile::kMaxNesting);
  if (!split) {
    return std::nullopt;
  }
  std::map<std::string, nlohmann::json> members;
  for (const auto& member : *split) {
    auto key = nlohmann::json::parse(member.key.begin(), member.key.end(), nullptr, false);
    if (!key.is_string()) {
      return std::nullopt;
    }
    nlohmann::json value;
    if (auto data = defaults_json::dataOfText(member.value)) {
      value = nlohmann::json::binary(std::move(*data));
    } else {
      value = nlohmann::json::parse(member.value.begin(), member.value.end(), nullptr, false);
      if (value.is_discarded()) {
        return std::nullopt;
      }
    }
    members.insert_or_assign(key.get<std::string>(), std::move(value));
  }
  return members;
}

DefaultsFile::Contents unreadable(std::string problem, DefaultsFile::Identity identity) {
  DefaultsFile::Contents contents;
  contents.status = DefaultsFile::Contents::Status::unreadable;
  contents.problem = std::move(problem);
  contents.identity = identity;
  return contents;
}

}  // namespace

bool DefaultsFile::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DefaultsFile::DefaultsFile(fs::path path) : path_(std::move(path)) {}

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

DefaultsFile::Identity DefaultsFile::identity() const {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    return {};
  }
  return identityOf(status);
}

DefaultsFile::Contents DefaultsFile::read() const {
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {};
    }
    return unreadable(errnoText("cannot be opened"), {});
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return unreadable(errnoText("cannot be examined"), {});
  }
  const Identity identity = identityOf(status);
  if (!S_ISREG(status.st_mode)) {
    return unreadable("is not a regular file", identity);
  }
  constexpr const char* kTooLarge = "is larger than 64 MiB";
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxSize) {
    return unreadable(kTooLarge, identity);
  }
  std::optional<std::string> text;
  try {
    text = readAll(fd.get(), kMaxSize, static_cast<std::size_t>(status.st_size));
  } catch (const std::exception& e) {
    return unreadable(std::string("cannot be read (") + e.what() + ")", identity);
  }
  if (!text) {
    return unreadable(kTooLarge, identity);
  }
  if (auto members = readMembers(*text)) {
    Contents contents;
    contents.status = Contents::Status::read;
    contents.identity = identity;
    contents.members = std::move(*members);
    return contents;
  }
  // Parsed whole, to say what is wrong with it (or to read what the quick way could not).
  if (nestsDeeperThan(*text, kMaxNesting)) {
    return unreadable("nests deeper than " + std::to_string(kMaxNesting) + " levels", identity);
  }
  nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded()) {
    return unreadable("cannot be parsed", identity);
  }
  if (!document.is_object()) {
    return unreadable("does not hold a JSON object", identity);
  }
  Contents contents;
  contents.status = Contents::Status::read;
  contents.identity = identity;
  for (auto& [key, member] : document.items()) {
    contents.members.insert_or_assign(key, std::move(member));
  }
  return contents;
}

fs::path DefaultsFile::target() const {
  // Followed by hand: a link to a file not created yet still names where it is to go.
  fs::path current = path_;
  std::error_code error;
  for (int hop = 0; hop < 40 && fs::is_symlink(current, error); ++hop) {
    const fs::path link = fs::read_symlink(current, error);
    if (error) {
      break;
    }
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return current;
}

int DefaultsFile::removeAbandonedTemporaries() const {
  const fs::path destination = target();
  // The name mkstemp gives a temporary in `replace`: the prefix and six characters.
  const std::string prefix = "." + destination.filename().string() + ".";
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(destination.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        entry.is_regular_file(error) && fs::remove(entry.path(), error)) {
      ++removed;
    }
  }
  return removed;
}

void DefaultsFile::replace(std::string_view contents) const {
  const fs::path destination = target();
  mode_t mode = S_IRUSR | S_IWUSR;  // private: it may hold a database key
  struct stat status {};
  if (::stat(destination.c_str(), &status) == 0) {
    if (::access(destination.c_str(), W_OK) != 0) {
      throw std::runtime_error(errnoText(destination.string() + " is not writable"));
    }
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      // Made read-only on purpose: not even a user who could replace it does.
      throw std::runtime_error(destination.string() + " is read-only");
    }
    mode = status.st_mode & 07777;
  }
  std::string temporary =
      (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) {
    throw std::runtime_error(
        errnoText("cannot create a file in " + destination.parent_path().string()));
  }
  try {
    if (::fchmod(fd.get(), mode) != 0) {
      throw std::runtime_error(errnoText("chmod"));
    }
    writeOrThrow(fd.get(), contents);
    if (::fsync(fd.get()) != 0) {
      throw std::runtime_error(errnoText("fsync"));
    }
    if (fd.close() != 0) {
      throw std::runtime_error(errnoText("close"));
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
      throw std::runtime_error(errnoText("rename"));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  fsyncDirectory(destination.parent_path());
}

fs::path DefaultsFile::moveAside() const {
  const std::string stamp = utcStamp(std::chrono::system_clock::now());
  fs::path aside = path_;
  aside += ".corrupt-" + stamp;
  std::error_code error;
  for (int attempt = 1; fs::exists(aside, error); ++attempt) {
    aside = path_;
    aside += ".corrupt-" + stamp + "-" + std::to_string(attempt);
  }
  fs::rename(path_, aside);
  return aside;
}

DirectoryLock::DirectoryLock(const fs::path& directory)
    : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) {
    throw std::runtime_error(errnoText("cannot open " + directory.string()));
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const std::string error = errnoText("cannot lock " + directory.string());
      ::close(fd_);
      throw std::runtime_error(error);
    }
  }
}

DirectoryLock::~DirectoryLock() {
  ::close(fd_);  // releases the lock
}

}  // namespace quorvane
