#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace quorvane {

class UserDirectories;

/// The one running program of a user session. It holds an exclusive advisory lock (flock)
/// on "instance.lock" in a private directory of the session, for as long as the object
/// lives; the file holds the holder's process id so that a second start can name it. The
/// lock goes with the process, also when it is killed, so a crash never leaves it taken.
class SingleInstance {
 public:
  static constexpr const char* kLockFileName = "instance.lock";

  enum class Outcome {
    /// This process holds the lock now.
    acquired,
    /// Another process holds it.
    heldElsewhere,
    /// No lock could be made (see `problem`).
    unavailable,
  };

  struct Attempt {
    Outcome outcome = Outcome::unavailable;
    /// Set when acquired: the lock, released when it goes.
    std::unique_ptr<SingleInstance> instance;
    /// When held elsewhere: the holder's process id, when it has written it yet.
    std::optional<pid_t> holder;
    /// When unavailable: why.
    std::string problem;
  };

  /// $XDG_RUNTIME_DIR/quorvane, else /tmp/quorvane-UID.
  static std::filesystem::path lockDirectory(const UserDirectories& directories);

  /// Takes the lock in `directory`, made (mode 0700) when missing. The directory must be a
  /// real directory of this user that no one else may write to: a shared place such as /tmp
  /// must not let another user hold or swap the lock.
  static Attempt acquire(const std::filesystem::path& directory);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace quorvane
