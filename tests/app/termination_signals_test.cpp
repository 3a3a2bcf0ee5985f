#include "app/termination_signals.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// The named signal mask line ("SigBlk", "SigIgn") of a child process started now, through a
/// shell as a program starts a browser or a file manager.
unsigned long long childsMask(const std::string& line) {
  const std::string command = "grep '^" + line + ":' /proc/self/status";
  std::FILE* child = ::popen(command.c_str(), "r");
  char text[128] = {};
  const bool read = child != nullptr && std::fgets(text, sizeof text, child) != nullptr;
  if (child != nullptr) {
    ::pclose(child);
  }
  unsigned long long mask = ~0ULL;
  if (read) {
    std::istringstream(std::string(text).substr(line.size() + 1)) >> std::hex >> mask;
  }
  return mask;
}

constexpr unsigned long long bitOf(int signal) {
  return 1ULL << (signal - 1);
}

class TerminationSignalsTest : public ::testing::Test {
 protected:
  void TearDown() override { TerminationSignals::restoreDefaults(); }
};

// A signal to the process reaches the watcher's callback, also one sent before the watcher
// started (kept since the start of main).
TEST_F(TerminationSignalsTest, SignalsReachTheCallbackEvenSentBeforeTheWatcherStarts) {
  TerminationSignals::catchFromNow();
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  std::promise<int> first;
  std::promise<int> second;
  int seen = 0;
  TerminationSignals signals([&](int signal) { (seen++ == 0 ? first : second).set_value(signal); });
  auto early = first.get_future();
  ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(early.get(), SIGINT);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  auto late = second.get_future();
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(late.get(), SIGTERM);
}

// What the program starts (a browser for the download page, a file manager) can be stopped
// as usual: SIGINT and SIGTERM are neither blocked nor ignored in it.
TEST_F(TerminationSignalsTest, AChildProcessStartsWithTheSignalsAtTheirDefaults) {
  TerminationSignals::catchFromNow();
  const TerminationSignals signals([](int) {});
  for (const char* line : {"SigBlk", "SigIgn"}) {
    const unsigned long long mask = childsMask(line);
    EXPECT_EQ(mask & (bitOf(SIGINT) | bitOf(SIGTERM)), 0U) << line << " " << std::hex << mask;
  }
}

}  // namespace
}  // namespace quorvane
