#include "app/termination_signals.hpp"

#include <csignal>
#include <utility>

#include <pthread.h>
#include <signal.h>

namespace quorvane {
namespace {

// SIGUSR2 only wakes the watcher so that it can end with its owner.
constexpr int kStopWatching = SIGUSR2;

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kStopWatching);
  return set;
}

}  // namespace

void TerminationSignals::blockInThisThread() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TerminationSignals::unblockInThisThread() {
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  // Blocked again here for callers that did not: then only threads started from now on
  // leave the signals to the watcher.
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() {
  pthread_kill(watcher_.native_handle(), kStopWatching);
  watcher_.join();
}

void TerminationSignals::watch() {
  const sigset_t set = watchedSignals();
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal == kStopWatching) {
      return;
    }
    onSignal_(signal);
  }
}

}  // namespace quorvane
