/*
 * Watches directories through inotify on a thread of its own and calls changed_, on that thread,
 * when an event names the file. The thread starts only if at least one watch could be added;
 * otherwise the object stays idle. It sleeps in poll until events or wake_ arrive, and drains the
 * queue before reporting, so a burst gives one call. The destructor wakes and joins it before
 * closing the descriptor it reads.
 */
#include "adapters/linux/config/directory_watcher.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quorvane {

DirectoryWatcher::DirectoryWatcher(const std::vector<std::filesystem::path>& directories,
                                   std::string fileName, std::function<void()> changed)
    : fileName_(std::move(fileName)),
      changed_(std::move(changed)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (inotify_ < 0 || !wake_.valid()) {
    return;
  }
  bool watching = false;
  for (const auto& directory : directories) {
    // A rename over the file (how every careful writer replaces it) is IN_MOVED_TO.
    constexpr std::uint32_t kEvents =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;
    // The call stands left of || so that each directory gets its watch even after an earlier one
    // succeeded.
    watching = ::inotify_add_watch(inotify_, directory.c_str(), kEvents) >= 0 || watching;
  }
  if (watching) {
    thread_ = std::thread([this] { run(); });
  }
}

DirectoryWatcher::~DirectoryWatcher() {
  if (thread_.joinable()) {
    wake_.wake();
    thread_.join();
  }
  if (inotify_ >= 0) {
    ::close(inotify_);
  }
}

void DirectoryWatcher::run() {
  alignas(inotify_event) char buffer[16384];
  pollfd fds[] = {{inotify_, POLLIN, 0}, wake_.entry()};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Tested before the events are read, so a stop wins over changes still queued.
    if (fds[1].revents != 0) {
      return;
    }
    bool relevant = false;
    for (;;) {
      const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length <= 0) {
        break;  // drained (EAGAIN)
      }
      relevant = namesTheFile(buffer, static_cast<std::size_t>(length)) || relevant;
    }
    if (relevant) {
      changed_();
    }
  }
}

bool DirectoryWatcher::namesTheFile(const char* events, std::size_t length) const {
  for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
    inotify_event event{};
    std::memcpy(&event, events + offset, sizeof event);
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      return true;  // events were lost: look again to be sure
    }
    // len counts the name with its NUL padding, so the name is compared as a C string; it is 0 for
    // events without a name.
    if (event.len > 0 && fileName_ == events + offset + sizeof(inotify_event)) {
      return true;
    }
    offset += sizeof(inotify_event) + event.len;
  }
  return false;
}

}  // namespace quorvane
