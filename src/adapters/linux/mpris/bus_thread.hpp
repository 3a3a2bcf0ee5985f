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
/// only. A connection that goes away (the bus restarted, an error on it) is made again, at
/// growing intervals up to a bound.
class BusThread {
 public:
  /// Work is handed the connection of the moment: none while it is being made again.
  using Work = std::function<void(sd_bus*)>;
  /// Told on the bus thread when the connection went (every call on its way answered as
  /// failed by then), with why, and when a new one is made.
  struct ConnectionWatch {
    std::function<void(const std::string& why)> lost;
    std::function<void(sd_bus* bus)> restored;
  };
  /// The first wait before a connection is made again, and the longest.
  static constexpr auto kFirstReconnectDelay = std::chrono::milliseconds(100);
  static constexpr auto kLongestReconnectDelay = std::chrono::seconds(5);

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
  /// Tells `watch` of the connection's losses and returns from now on; on the bus thread.
  void watchConnection(ConnectionWatch watch);

 private:
  explicit BusThread(sd_bus* bus);
  void run();
  bool runPosted();
  void runDueTimers();
  /// Dispatches everything the bus has; false once the connection is gone.
  bool processBus();
  /// Lets go of a connection that went away: the timers' work (waits on the old connection)
  /// is dropped, the watch told, and a new connection tried after a first short wait.
  void connectionLost(int error);
  /// Tries a new connection when one is due; the wait before the next try grows.
  void reconnectWhenDue();
  /// Milliseconds until the next thing to do (the bus's own time-out, a timer, a new try of
  /// the connection); -1 for none.
  int pollTimeout();

  sd_bus* bus_;  // none while the connection is being made again
  ConnectionWatch watch_;
  std::chrono::steady_clock::duration reconnectDelay_ = kFirstReconnectDelay;
  std::chrono::steady_clock::time_point reconnectAt_;
  WakeUpDescriptor wakeUp_;  // work was posted, or the thread is to stop
  std::mutex mutex_;
  std::vector<Work> posted_;
  std::multimap<std::chrono::steady_clock::time_point, Work> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane
