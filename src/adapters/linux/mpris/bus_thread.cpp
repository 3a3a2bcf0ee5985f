#include "adapters/linux/mpris/bus_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace quorvane {
namespace {

/// Milliseconds from now until `until`, rounded up; 0 when it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(milliseconds, 60'000));
}

/// The bus's next time-out (an absolute monotonic time in microseconds) as a time point;
/// none for none.
std::optional<std::chrono::steady_clock::time_point> busTimeout(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
    return std::nullopt;
  }
  // CLOCK_MONOTONIC, as steady_clock is on Linux.
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(until));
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
  if (bus_ != nullptr) {
    sd_bus_flush_close_unref(bus_);
  }
}

void BusThread::watchConnection(ConnectionWatch watch) {
  watch_ = std::move(watch);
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

void BusThread::postAfter(std::chrono::steady_clock::duration delay, Work work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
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
  std::multimap<std::chrono::steady_clock::time_point, Work> droppedTimers;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(posted_);
    droppedTimers.swap(timers_);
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

void BusThread::runDueTimers() {
  std::vector<Work> due;
  {
    std::lock_guard lock(mutex_);
    const auto end = timers_.upper_bound(std::chrono::steady_clock::now());
    for (auto timer = timers_.begin(); timer != end; ++timer) {
      due.push_back(std::move(timer->second));
    }
    timers_.erase(timers_.begin(), end);
  }
  for (auto& item : due) {
    item(bus_);
  }
}

bool BusThread::processBus() {
  // A connection that goes answers what was on its way as failed, a call a time, and only
  // then reports that it is gone.
  int processed = 0;
  while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (processed < 0) {
    connectionLost(-processed);
    return false;
  }
  return true;
}

void BusThread::connectionLost(int error) {
  sd_bus_close_unref(bus_);
  bus_ = nullptr;
  // Waits on the connection that went (a rewind's) end with it: their callers hear it now.
  std::multimap<std::chrono::steady_clock::time_point, Work> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(timers_);
  }
  dropped.clear();
  if (watch_.lost) {
    watch_.lost(std::generic_category().message(error));
  }
  reconnectDelay_ = kFirstReconnectDelay;
  reconnectAt_ = std::chrono::steady_clock::now() + reconnectDelay_;
}

void BusThread::reconnectWhenDue() {
  if (std::chrono::steady_clock::now() < reconnectAt_) {
    return;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    reconnectDelay_ =
        std::min<std::chrono::steady_clock::duration>(reconnectDelay_ * 2, kLongestReconnectDelay);
    reconnectAt_ = std::chrono::steady_clock::now() + reconnectDelay_;
    return;
  }
  bus_ = bus;
  if (watch_.restored) {
    watch_.restored(bus_);
  }
}

int BusThread::pollTimeout() {
  std::optional<std::chrono::steady_clock::time_point> next =
      bus_ != nullptr ? busTimeout(bus_) : std::optional(reconnectAt_);
  {
    std::lock_guard lock(mutex_);
    if (!timers_.empty() && (!next || timers_.begin()->first < *next)) {
      next = timers_.begin()->first;
    }
  }
  return next ? millisecondsUntil(*next) : -1;
}

void BusThread::run() {
  while (runPosted()) {
    runDueTimers();
    if (bus_ == nullptr) {
      reconnectWhenDue();
    }
    // Everything the bus has for us, then sleep until it has more or work is posted.
    if (bus_ != nullptr) {
      processBus();
    }
    pollfd fds[2] = {wakeUp_.entry(), {-1, 0, 0}};
    if (bus_ != nullptr) {
      fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
    }
    if (::poll(fds, bus_ != nullptr ? 2 : 1, pollTimeout()) < 0 && errno != EINTR) {
      return;  // only with a descriptor that is not ours: nothing could be served
    }
    if ((fds[0].revents & POLLIN) != 0) {
      wakeUp_.drain();
    }
  }
}

}  // namespace quorvane
