#include "adapters/linux/mpris/bus_thread.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace quorvane {
namespace {

/// Milliseconds from now until the bus's next time-out (an absolute monotonic time in
/// microseconds); -1 for none.
int pollTimeout(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
    return -1;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= nowMicroseconds) {
    return 0;
  }
  return static_cast<int>(std::min<std::uint64_t>((until - nowMicroseconds + 999) / 1000, 60'000));
}

}  // namespace

std::unique_ptr<BusThread> BusThread::open(std::string& error) {
  sd_bus* bus = nullptr;
  if (const int result = sd_bus_open_user(&bus); result < 0) {
    error = std::string("no session bus (") + std::generic_category().message(-result) + ")";
    return nullptr;
  }
  const int wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeUp < 0) {
    error = std::string("cannot make an eventfd (") + std::generic_category().message(errno) + ")";
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<BusThread>(new BusThread(bus, wakeUp));
}

BusThread::BusThread(sd_bus* bus, int wakeUp) : bus_(bus), wakeUp_(wakeUp) {
  thread_ = std::thread([this] { run(); });
}

BusThread::~BusThread() {
  stop();
  sd_bus_flush_close_unref(bus_);
  ::close(wakeUp_);
}

void BusThread::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    posted_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeUp_, &one, sizeof one);
}

void BusThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) {
      return;
    }
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeUp_, &one, sizeof one);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
  // Dropped only now: what the work holds (a watch and its slots on the bus) must not go
  // while the thread still dispatches on the bus.
  std::vector<Work> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(posted_);
  }
}

/// Runs what was posted; false once the thread is to stop.
bool BusThread::runPosted() {
  std::vector<Work> work;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return false;
    }
    work.swap(posted_);
  }
  for (auto& item : work) {
    item(bus_);
  }
  return true;
}

void BusThread::run() {
  while (runPosted()) {
    // Everything the bus has for us, then sleep until it has more or work is posted.
    int processed = 0;
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (processed < 0) {
      return;  // the bus went away; the handlers have heard nothing more, and nothing will come
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {wakeUp_, POLLIN, 0}};
    if (::poll(fds, 2, pollTimeout(bus_)) < 0 && errno != EINTR) {
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wakeUp_, &count, sizeof count);
    }
  }
}

}  // namespace quorvane
