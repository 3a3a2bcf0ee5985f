/*
 * Holds the paced and the threaded run loop to the same behaviour by running every test once for
 * each, with makeLoop building the kind the parameter names.
 */
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "adapters/console/paced_run_loop.hpp"
#include "adapters/console/threaded_run_loop.hpp"

namespace quorvane {
namespace {

enum class Loop { paced, threaded };

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Loop.
void PrintTo(Loop loop, std::ostream* out) {
  *out << (loop == Loop::paced ? "paced" : "threaded");
}

class TerminalRunLoopTest : public ::testing::TestWithParam<Loop> {
 protected:
  static std::unique_ptr<RunLoop> makeLoop() {
    if (GetParam() == Loop::paced) {
      return std::make_unique<PacedRunLoop>(1.0);
    }
    return std::make_unique<ThreadedRunLoop>();
  }
};

TEST_P(TerminalRunLoopTest, ShowsNoInterface) {
  const auto loop = makeLoop();
  EXPECT_EQ(loop->interfaceToolkit(), nullptr);
  EXPECT_EQ(loop->interfaceDescription(), "no interface");
}

TEST_P(TerminalRunLoopTest, AQuitBeforeRunEndsTheNextRunAtOnce) {
  const auto loop = makeLoop();
  bool ran = false;
  loop->quit();
  // This run has no end condition, so it returns only because the earlier quit is remembered. The
  // second run must then serve the posted task, which shows that the quit was used up.
  loop->run();
  loop->scheduler()->main().post([&ran] { ran = true; });
  loop->run([&ran] { return ran; });
  EXPECT_TRUE(ran);
}

TEST_P(TerminalRunLoopTest, ServesTheMainExecutorUntilDone) {
  const auto loop = makeLoop();
  int served = 0;
  loop->scheduler()->main().post([&served] { ++served; });
  loop->scheduler()->main().post([&served] { ++served; });
  loop->run([&served] { return served == 2; });
  EXPECT_EQ(served, 2);
}

INSTANTIATE_TEST_SUITE_P(Loops, TerminalRunLoopTest, ::testing::Values(Loop::paced, Loop::threaded),
                         [](const auto& info) {
                           // The returned text becomes the test name's suffix, which must be
                           // unique and free of spaces.
                           return info.param == Loop::paced ? "Paced" : "Threaded";
                         });

}  // namespace
}  // namespace quorvane
