#include "app/termination_signals.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace quorvane {
namespace {

constexpr std::array kCaught{SIGINT, SIGTERM};

/// The pipe the handler writes each caught signal's number into; made once, kept for the
/// life of the process (a handler may run at any moment until then).
std::array<int, 2> signalPipe{-1, -1};

extern "C" void keepSignal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  (void)!::write(signalPipe[1], &number, 1);  // full: the ones before it stop the program
  errno = saved;
}

void setAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCaught) {
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void TerminationSignals::catchFromNow() {
  if (signalPipe[0] < 0 && ::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return;  // left at their defaults: the signals then simply end the program
  }
  setAction(keepSignal);
}

void TerminationSignals::restoreDefaults() {
  setAction(SIG_DFL);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  catchFromNow();
  watcher_ = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() {
  stop_.wake();
  watcher_.join();
}

void TerminationSignals::watch() {
  while (true) {
    std::array<pollfd, 2> ready{{{signalPipe[0], POLLIN, 0}, stop_.entry()}};
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (ready[1].revents != 0) {
      return;
    }
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
      onSignal_(number);
    }
  }
}

}  // namespace quorvane
