#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wake_up_descriptor.hpp"

struct sd_bus;

namespace quorvane {

/// A connection to the session bus served on a thread of its own. Its signal handlers and
/// reply callbacks run on that thread (they copy what they need and post it on), and so does
/// the work posted to it, at once or after a delay: the connection is touched by that thread
/// only.
class BusThread {
 public:
  using Work = std::function<void(sd_bus*)>;

  /// Connects to the session bus; none, with the reason in `error`, where there is none.
  static std::unique_ptr<BusThread> open(std::string& error);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  /// Runs `work` on the bus thread, after what was posted before.
  void post(Work work);
  /// Runs `work` on the bus thread once `delay` has passed.
  void postAfter(std::chrono::steady_clock::duration delay, Work work);
  /// Ends the thread; work still posted is then dropped, on the calling thread. Called by the
  /// destructor.
  void stop();

 private:
  explicit BusThread(sd_bus* bus);
  void run();
  bool runPosted();
  void runDueTimers();
  /// Milliseconds until the next thing to do (the bus's own time-out or a timer); -1 for none.
  int pollTimeout();

  sd_bus* bus_;
  WakeUpDescriptor wakeUp_;  // work was posted, or the thread is to stop
  std::mutex mutex_;
  std::vector<Work> posted_;
  std::multimap<std::chrono::steady_clock::time_point, Work> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane
