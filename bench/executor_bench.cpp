// Posts per second through the real executors, from one posting thread.
#include <atomic>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "runtime/main_run_loop.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {
namespace {

constexpr int kBatch = 10000;

// Yields while it waits. The acquire load pairs with the release increments in the posted items,
// and once the count reaches `expected` no item touches `done` again, so the caller may let it go
// out of scope.
void waitFor(const std::atomic<int>& done, int expected) {
  while (done.load(std::memory_order_acquire) < expected) {
    std::this_thread::yield();
  }
}

void BM_ThreadPoolPosts(benchmark::State& state) {
  ThreadPoolExecutor pool("bench pool", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh counter for each batch, captured by reference: the wait below must finish before
    // this goes out of scope.
    std::atomic<int> done{0};
    for (int i = 0; i < kBatch; ++i) {
      pool.post([&done] { done.fetch_add(1, std::memory_order_release); });
    }
    waitFor(done, kBatch);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThreadPoolPosts)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_MainRunLoopPostsFromAnotherThread(benchmark::State& state) {
  MainRunLoop loop;
  std::thread mainThread([&loop] { loop.run(); });
  for (auto _ : state) {
    std::atomic<int> done{0};
    for (int i = 0; i < kBatch; ++i) {
      loop.post([&done] { done.fetch_add(1, std::memory_order_release); });
    }
    waitFor(done, kBatch);
  }
  // `run()` has to return before the join can, and `loop` must outlive the thread that uses it.
  loop.quit();
  mainThread.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MainRunLoopPostsFromAnotherThread)->UseRealTime();

}  // namespace
}  // namespace quorvane
