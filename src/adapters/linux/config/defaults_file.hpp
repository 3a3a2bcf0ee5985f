#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

/// The defaults file on disk, read defensively and replaced atomically. Reads never change
/// the file; a replacement writes a temporary file beside the file that a symbolic link
/// points to (so dotfile links stay links), with the file's permissions, fsyncs it and
/// renames it over the target, so readers and a crash mid-write only ever see a whole file.
class DefaultsFile {
 public:
  /// Larger files are not read: a learnt cache of a few hundred thousand tracks fits well
  /// below this.
  static constexpr std::uintmax_t kMaxSize = 64ULL * 1024 * 1024;
  /// The deepest nesting of arrays and objects read (the store itself writes depth 2), so
  /// neither the parser nor writing a member back can exhaust the stack.
  static constexpr int kMaxNesting = 64;

  /// Which version of the file a read saw: equal identities are the same file contents.
  struct Identity {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::intmax_t size = -1;
    std::timespec modified{};
    bool operator==(const Identity& other) const;
  };

  struct Contents {
    enum class Status { absent, read, unreadable };
    Status status = Status::absent;
    /// Why the file is unreadable, in words ("cannot be parsed", "is larger than 64 MiB").
    std::string problem;
    /// The top-level object's members, when read.
    std::map<std::string, nlohmann::json> members;
    Identity identity;
  };

  explicit DefaultsFile(std::filesystem::path path);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] Contents read() const;
  /// The identity of the file as it is now (size -1 when absent).
  [[nodiscard]] Identity identity() const;
  /// Replaces the file's contents (the target of a symbolic link); throws std::runtime_error
  /// with the reason when it cannot, for example when the file is read-only.
  void replace(std::string_view contents) const;
  /// Removes the temporary files that replacements cut short left beside the target (a
  /// process killed mid-write leaves a copy of the whole file); their number. Only under the
  /// directory's DirectoryLock, which every replacement of this program holds.
  int removeAbandonedTemporaries() const;
  /// Renames the file to "<name>.corrupt-<UTC time>" and returns that path; throws
  /// std::filesystem::filesystem_error when it cannot.
  [[nodiscard]] std::filesystem::path moveAside() const;
  /// The file a write goes to: the path with its symbolic links followed.
  [[nodiscard]] std::filesystem::path target() const;

 private:
  std::filesystem::path path_;
};

/// True when `text` nests arrays and objects deeper than `limit` (strings are skipped).
bool nestsDeeperThan(std::string_view text, int limit);

/// An exclusive advisory lock on a directory, held by one process at a time while it reads
/// and rewrites a file of it; released when destroyed. Throws std::runtime_error when the
/// directory cannot be opened.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::filesystem::path& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quorvane
