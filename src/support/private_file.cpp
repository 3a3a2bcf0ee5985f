/*
 * Reads and replaces small files through descriptors. Reading checks the opened file before taking
 * its content, while writing fills a neighbour with ".new" added to its name and renames it over
 * the target, so a reader sees the old text or the new, not a part.
 */
#include "support/private_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_descriptor.hpp"
#include "support/system_calls.hpp"

namespace quorvane {

PrivateFileRead readPrivateFile(const std::filesystem::path& path, std::size_t largest) {
  // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    return {errno == ENOENT ? PrivateFileRead::Outcome::missing : PrivateFileRead::Outcome::refused,
            {}};
  }
  struct stat status {};
  // The checks use the descriptor, so they hold for the very file read below, even if the path is
  // renamed meanwhile.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > largest) {
    return {PrivateFileRead::Outcome::refused, {}};
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t read = ::pread(file.get(), text.data(), text.size(), 0);
  if (read != status.st_size) {
    return {PrivateFileRead::Outcome::refused, {}};
  }
  return {PrivateFileRead::Outcome::read, std::move(text)};
}

bool writePrivateFile(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  // The error is not looked at here: without the folder, the open below fails.
  std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::path temporary = path;
  temporary += ".new";
  ::unlink(temporary.c_str());
  const FileDescriptor file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0 || !writeAll(file.get(), text) || ::fsync(file.get()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    ::unlink(temporary.c_str());
  }
  return !error;
}

}  // namespace quorvane
