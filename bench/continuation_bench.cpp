// Latency from completing a one-shot continuation on one thread to the waiting task
// running again on the task pool.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "runtime/one_shot_continuation.hpp"
#include "runtime/spawn.hpp"
#include "runtime/thread_pool_executor.hpp"

namespace quorvane {
namespace {

/// Hands the benchmark and the echoing task the same continuation for each round.
class Rounds {
 public:
  std::shared_ptr<OneShotContinuation<std::int64_t>> at(std::int64_t round) {
    std::lock_guard lock(mutex_);
    auto& slot = continuations_[round];
    if (!slot) {
      slot = std::make_shared<OneShotContinuation<std::int64_t>>();
    }
    return slot;
  }
  void forget(std::int64_t round) {
    std::lock_guard lock(mutex_);
    continuations_.erase(round);
  }

  std::atomic<std::int64_t> acknowledged{-1};

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<OneShotContinuation<std::int64_t>>> continuations_;
};

Task<void> echo(std::shared_ptr<Rounds> rounds) {
  for (std::int64_t round = 0;; ++round) {
    const std::int64_t value = co_await rounds->at(round)->wait();
    if (value < 0) {
      co_return;
    }
    rounds->acknowledged.store(value, std::memory_order_release);
  }
}

void BM_ContinuationCompletionToResume(benchmark::State& state) {
  ThreadPoolExecutor pool("bench pool", 2);
  auto rounds = std::make_shared<Rounds>();
  spawn(pool, echo(rounds));
  std::int64_t round = 0;
  for (auto _ : state) {
    rounds->at(round)->complete(round);
    while (rounds->acknowledged.load(std::memory_order_acquire) != round) {
    }
    rounds->forget(round);
    ++round;
  }
  rounds->at(round)->complete(-1);
}
BENCHMARK(BM_ContinuationCompletionToResume)->UseRealTime();

}  // namespace
}  // namespace quorvane
