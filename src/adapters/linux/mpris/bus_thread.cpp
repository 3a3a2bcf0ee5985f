#include "adapters/linux/mpris/bus_thread.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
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
  std::unique_ptr<BusThread> thread(new BusThread(bus));
  if (!thread->wakeUp_.valid()) {
    error = std::string("cannot make an eventfd (") + std::generic_category().message(errno) + ")";
    return nullptr;  // its destructor closes the bus
  }
  thread->thread_ = std::thread([self = thread.get()] { self->run(); });
  return thread;
}

BusThread::BusThread(sd_bus* bus) : bus_(bus) {}

BusThread::~BusThread() {
  stop();
  sd_bus_flush_close_unref(bus_);
}

void BusThread::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    posted_.push_back(std::move(work));
  }
  wakeUp_.wake();
}

void BusThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) {
      return;
    }
    stopping_ = true;
  }
  wakeUp_.wake();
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
                     wakeUp_.entry()};
    if (::poll(fds, 2, pollTimeout(bus_)) < 0 && errno != EINTR) {
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      wakeUp_.drain();
    }
  }
}

}  // namespace quorvane
