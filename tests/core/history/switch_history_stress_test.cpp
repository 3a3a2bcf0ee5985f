// The switch history on real threads: switches recorded from many threads at once, some
// waiting for their verdict while it changes, the log written on the utility queue and the
// window's subscriber reading each view. The test command runs it under ThreadSanitizer.
// Wall-clock waits are bounded only to fail rather than hang.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_switch_log.hpp"
#include "core/history/switch_history.hpp"
#include "core/history/switch_record_json.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/fake_playback_verdicts.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr int kRecorders = 4;
constexpr int kSwitchesEach = 100;
constexpr int kLogged = 20;

SwitchRecord switchFor(int recorder, int index) {
  // Every fourth waits for its verdict, so later ones queue behind it.
  const SwitchReason reason = index % 4 == 0 ? SwitchReason::cacheHit : SwitchReason::nextTrack;
  // The log keeps times to the millisecond.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return SwitchRecord::asked(now, reason, {96000, 24}, std::to_string(recorder),
                             std::to_string(index));
}

TEST(SwitchHistoryStressTest, SwitchesFromManyThreadsAreAllKeptAndLoggedInTheirOrder) {
  {
    testing::MainLoopThread mainLoopThread;
    RealScheduler& scheduler = mainLoopThread.scheduler();
    const auto& mainLoop = mainLoopThread.sharedLoop();
    auto log = std::make_shared<InMemorySwitchLog>();
    for (int i = 0; i < kLogged; ++i) {
      log->append(switchRecordJson(switchFor(-1, i)));
    }
    auto verdicts = std::make_shared<testing::FakePlaybackVerdicts>();
    auto history = SwitchHistory::create(log, scheduler, verdicts);
    std::atomic<std::size_t> largestView{0};
    std::atomic<int> viewsOffMain{0};
    std::size_t shown = 0;  // on the main executor
    // The window subscribes on the main executor, as the interface does.
    Subscription window;
    std::promise<void> subscribed;
    mainLoop->post([&] {
      window = history->changes().sink([&](const SwitchHistoryChange& change) {
        viewsOffMain.fetch_add(mainLoop->isCurrent() ? 0 : 1);
        shown = shown - change.droppedOldest + change.added.size();
        largestView.store(std::max(largestView.load(), shown));
      });
      subscribed.set_value();
    });
    ASSERT_EQ(subscribed.get_future().wait_for(10s), std::future_status::ready);

    std::atomic<bool> running{true};
    std::thread verdictChanges([&] {
      for (int i = 0; running.load(); ++i) {
        verdicts->verdict.set(i % 2 == 0 ? PlaybackVerdict{} : PlaybackVerdict{{"resampled"}});
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<std::thread> recorders;
    for (int recorder = 0; recorder < kRecorders; ++recorder) {
      recorders.emplace_back([&history, recorder] {
        for (int i = 0; i < kSwitchesEach; ++i) {
          history->record(switchFor(recorder, i));
          std::this_thread::sleep_for(std::chrono::microseconds(200 * (recorder + 1)));
        }
      });
    }
    for (auto& recorder : recorders) {
      recorder.join();
    }
    const std::size_t all = kLogged + kRecorders * kSwitchesEach;
    EXPECT_TRUE(testing::eventually(
        [&] { return switchRecordsOf(log->read()).records.size() == all; }, 20s))
        << switchRecordsOf(log->read()).records.size() << " of " << all << " logged";
    running.store(false);
    verdictChanges.join();

    // Each thread's switches in the order it recorded them, after what the log held.
    const auto logged = switchRecordsOf(log->read()).records;
    std::map<std::string, int> next;
    for (std::size_t i = 0; i < logged.size(); ++i) {
      const SwitchRecord& record = logged[i];
      EXPECT_EQ(i < kLogged, record.trackKey == "-1") << i;
      EXPECT_EQ(record.title, std::to_string(next[record.trackKey]++)) << record.trackKey;
      if (i >= kLogged) {
        EXPECT_EQ(record.bitPerfect.has_value(), record.reason == SwitchReason::cacheHit);
      }
    }
    std::promise<std::vector<SwitchRecord>> kept;
    mainLoop->post([&] {
      kept.set_value(history->records());
      window = Subscription();
      history.reset();
    });
    auto keptFuture = kept.get_future();
    ASSERT_EQ(keptFuture.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(keptFuture.get(), logged);
    EXPECT_EQ(largestView.load(), all);
    EXPECT_EQ(viewsOffMain.load(), 0);

    mainLoopThread.stop();
  }
}

}  // namespace
}  // namespace quorvane
