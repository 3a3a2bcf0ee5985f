#pragma once

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "support/file_descriptor.hpp"

namespace quorvane {

/// A descriptor that wakes a thread waiting in poll(2) beside its other descriptors: work was
/// posted, or it is to stop. An eventfd of this process's own, so no other process can wake
/// or stop the thread. Closed when it goes.
class WakeUpDescriptor {
 public:
  /// False when the system gave none (errno says why).
  [[nodiscard]] bool valid() const { return fd_.get() >= 0; }
  /// Its entry for poll(2).
  [[nodiscard]] pollfd entry() const { return {fd_.get(), POLLIN, 0}; }
  /// Wakes the thread; from any thread.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
  }
  /// Takes the wake-ups in, so that the next poll waits again.
  void drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_.get(), &count, sizeof count);
  }

 private:
  FileDescriptor fd_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

}  // namespace quorvane
