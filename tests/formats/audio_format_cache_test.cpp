#include "formats/audio_format_cache.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/in_memory_defaults_store.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Format = AudioFormatCache::Format;

/// Seconds from 2001-01-01 to the manual scheduler's start, 2026-01-01.
constexpr double kStartSinceReferenceDate = 788918400;

// Makes the raw bytes a store holds, so that a test can plant a value without the cache having
// formatted or checked it.
Data textData(std::string_view text) {
  return Data(text.begin(), text.end());
}

class AudioFormatCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioFormatCache> open() {
    return std::make_unique<AudioFormatCache>(store, scheduler);
  }
  /// The stored value once the writes behind have run.
  nlohmann::json stored() {
    scheduler.runUntilIdle();
    const auto data = store->typedValue<Data>("AudioFormatCache");
    return data ? nlohmann::json::parse(data->begin(), data->end()) : nlohmann::json();
  }

  ManualScheduler scheduler;
  std::shared_ptr<InMemoryDefaultsStore> store = std::make_shared<InMemoryDefaultsStore>();
};

TEST_F(AudioFormatCacheTest, AFreshInstallationKnowsNothing) {
  auto cache = open();
  EXPECT_FALSE(cache->getFormat("anything"));
  // Opening a cache and looking up a key must not create a stored value.
  EXPECT_FALSE(store->value("AudioFormatCache"));
}

TEST_F(AudioFormatCacheTest, AStoredFormatSurvivesARestartInItsStoredForm) {
  open()->storeFormat("8123456789", 96000, 24);
  // The cache that stored the format is already destroyed here, and its end wrote the value
  // without the scheduler having run. This lookup therefore goes through a real load.
  EXPECT_EQ(open()->getFormat("8123456789"), (Format{96000, 24}));
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"8123456789":
      {"sampleRate": 96000, "bitDepth": 24, "learnedAt": 788918400}})"));
}

TEST_F(AudioFormatCacheTest, StoringAgainReplacesTheEntryWithANewDate) {
  auto cache = open();
  cache->storeFormat("k", 44100, 16);
  scheduler.advance(1500ms);
  cache->storeFormat("k", 88200, 24);
  EXPECT_EQ(cache->getFormat("k"), (Format{88200, 24}));
  // The date is that of the second store: 1500 ms after the start gives 788918400 + 1.5 =
  // 788918401.5. A half has an exact binary form, so comparing doubles for equality works.
  EXPECT_EQ(stored()["k"]["learnedAt"].get<double>(), kStartSinceReferenceDate + 1.5);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AudioFormatCacheTest, KeysDifferingOnlyInCaseAreDifferentTracks) {
  auto cache = open();
  cache->storeFormat("Song|Artist|", 44100, 16);
  cache->storeFormat("song|artist|", 96000, 24);
  EXPECT_EQ(cache->getFormat("Song|Artist|"), (Format{44100, 16}));
  EXPECT_EQ(cache->getFormat("song|artist|"), (Format{96000, 24}));
  // A third spelling finds neither entry, so a lookup does not fall back to ignoring case.
  EXPECT_FALSE(cache->getFormat("SONG|ARTIST|"));
}

TEST_F(AudioFormatCacheTest, ReadsWhatPeersWriteAndIgnoresExtraMembers) {
  store->setData("AudioFormatCache", textData(R"({
      "a": {"learnedAt": 1.5, "bitDepth": 24.0, "sampleRate": 96000.0, "note": "x"},
      "b \"quoted\" ✓": {"sampleRate": 44100, "bitDepth": 4294967295, "learnedAt": -3}})"));
  auto cache = open();
  EXPECT_EQ(cache->getFormat("a"), (Format{96000, 24}));
  EXPECT_EQ(cache->getFormat("b \"quoted\" ✓"), (Format{44100, 4294967295u}));
}

TEST_F(AudioFormatCacheTest, AnyUndecodableValueStartsEmptyAndIsOverwrittenOnTheNextStore) {
  const std::string_view badValues[] = {
      R"({"a": {"sampleRate": 44100, "bitDepth": 16, "learnedAt": 1},
          "b": {"sampleRate": 96000, "bitDepth": 24}})",
      R"({"a": {"sampleRate": "44100", "bitDepth": 16, "learnedAt": 1}})",
      R"({"a": {"sampleRate": 44100, "bitDepth": -16, "learnedAt": 1}})",
      R"({"a": {"sampleRate": 44100, "bitDepth": 16.5, "learnedAt": 1}})",
      R"({"a": {"sampleRate": 44100, "bitDepth": 4294967296, "learnedAt": 1}})",
      R"({"a": [44100, 16, 1]})",
      R"([1, 2])",
      "not json at all",
  };
  for (std::string_view bad : badValues) {
    SCOPED_TRACE(bad);
    store->setData("AudioFormatCache", textData(bad));
    auto cache = open();
    EXPECT_EQ(cache->size(), 0u);
    cache->storeFormat("new", 48000, 24);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(stored().contains("new"));
  }
}

TEST_F(AudioFormatCacheTest, AValueThatIsNotDataCountsAsNothingStored) {
  // The text is well-formed JSON with the expected members. What makes the cache pass it over is
  // its type in the store, a string where Data is expected.
  store->setString("AudioFormatCache",
                   R"({"a": {"sampleRate": 1, "bitDepth": 1, "learnedAt": 1}})");
  EXPECT_EQ(open()->size(), 0u);
}

TEST_F(AudioFormatCacheTest, AnUnencodableRateKeepsTheStoredValueButStaysInMemory) {
  auto cache = open();
  cache->storeFormat("good", 44100, 16);
  cache->flush();
  const auto before = store->value("AudioFormatCache");
  cache->storeFormat("bad", std::numeric_limits<double>::quiet_NaN(), 16);
  cache->flush();
  EXPECT_EQ(store->value("AudioFormatCache"), before);
  ASSERT_TRUE(cache->getFormat("bad"));
  EXPECT_TRUE(std::isnan(cache->getFormat("bad")->sampleRate));
}

TEST_F(AudioFormatCacheTest, ConcurrentStoresAndLookupsLoseNothing) {
  auto cache = open();
  constexpr int kThreads = 4;
  constexpr int kStoresEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The cache
    // may be captured by reference, as the threads are joined before it goes away.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < kStoresEach; ++i) {
        // Keys such as "2-17" differ between threads, so no store replaces another and 4 * 200 =
        // 800 entries must remain.
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        cache->storeFormat(key, 44100 + i, 16);
        EXPECT_TRUE(cache->getFormat(key));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(cache->size(), static_cast<std::size_t>(kThreads * kStoresEach));
  cache->flush();
  // A second cache counts what was stored, which shows that the flush lost nothing that was in
  // memory.
  EXPECT_EQ(open()->size(), static_cast<std::size_t>(kThreads * kStoresEach));
}

// Changes are written behind on the utility queue: many changes before the write runs go
// out in one write, and a flush (or the cache's end) stores what is still pending.
TEST_F(AudioFormatCacheTest, ChangesAreWrittenBehindInOneWriteAndFlushedAtTheEnd) {
  auto cache = open();
  for (int i = 0; i < 50; ++i) {
    cache->storeFormat("k" + std::to_string(i), 44100, 16);
  }
  // Fifty changes are in memory and none has been written, as the scheduler has not run yet.
  EXPECT_EQ(store->writeCount(), 0u);
  scheduler.runUntilIdle();
  EXPECT_EQ(store->writeCount(), 1u);
  EXPECT_EQ(open()->size(), 50u);

  cache->forgetFormat("k0");
  cache->flush();
  // flush writes before it returns, without the scheduler running: the count goes from 1 to 2 at
  // once.
  EXPECT_EQ(store->writeCount(), 2u);
  cache->storeFormat("last", 96000, 24);
  cache.reset();  // before the posted write runs
  // Destroying the cache writes the pending "last" itself, the third write. The posted task finds
  // the cache gone and must not add a fourth.
  EXPECT_EQ(store->writeCount(), 3u);
  EXPECT_TRUE(open()->getFormat("last"));
  scheduler.runUntilIdle();  // the write posted for the gone cache does nothing
  EXPECT_EQ(store->writeCount(), 3u);
}

}  // namespace
}  // namespace quorvane
