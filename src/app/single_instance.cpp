/*
 * Takes an exclusive `flock` on a file in a private directory and keeps the descriptor open in the
 * returned object, since closing it gives the lock up. The directory is checked before the file is
 * opened, and the process id is written only once the lock is held, so a second start can read it
 * to name the holder.
 */
#include "app/single_instance.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/private_directory.hpp"
#include "support/system_calls.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace {

/// The process id written in the lock file, when there is one yet.
std::optional<pid_t> writtenProcessId(int fd) {
  std::array<char, 32> text{};
  const ssize_t read = ::pread(fd, text.data(), text.size(), 0);
  // An empty file is one whose holder has the lock but has not written its id yet.
  if (read <= 0) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const char* end = text.data() + read;
  const auto [stop, error] = std::from_chars(text.data(), end, pid);
  // The number must end at a newline or at the end of what was read: "1234\n" gives 1234, while
  // "12x" and "0" give none.
  if (error != std::errc() || pid <= 0 || (stop != end && *stop != '\n')) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

std::filesystem::path SingleInstance::lockDirectory(const UserDirectories& directories) {
  if (auto runtime = directories.runtimeDirectory()) {
    return *runtime / "quorvane";
  }
  return std::filesystem::path("/tmp") / ("quorvane-" + std::to_string(::getuid()));
}

SingleInstance::Attempt SingleInstance::acquire(const std::filesystem::path& directory) {
  Attempt attempt;
  if (auto problem = privateDirectoryProblem(directory)) {
    attempt.problem = *std::move(problem);
    return attempt;
  }
  const std::filesystem::path path = directory / kLockFileName;
  // No truncation here, as the file may still name a live holder. `O_CLOEXEC` matters for the lock
  // too: a child program that inherited the descriptor would keep it held after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    attempt.problem = errnoText("cannot open " + path.string());
    return attempt;
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      attempt.outcome = Outcome::heldElsewhere;
      attempt.holder = writtenProcessId(fd);
    } else {
      attempt.problem = errnoText("cannot lock " + path.string());
    }
    ::close(fd);
    return attempt;
  }
  // The lock is ours: the file now names this process (a holder before us has ended).
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // Still held: a second start only cannot name the holder.
  }
  attempt.outcome = Outcome::acquired;
  attempt.instance.reset(new SingleInstance(fd));
  return attempt;
}

SingleInstance::~SingleInstance() {
  ::close(fd_);
}

}  // namespace quorvane
