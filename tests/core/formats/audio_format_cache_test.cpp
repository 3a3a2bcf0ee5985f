/*
 * Checks the cache of learnt audio formats through its stored value: what it loads, refuses,
 * writes and lets go. Each test opens caches over one in-memory store, and opening a second one
 * stands for a restart or another process. Changes reach the store when the manual scheduler runs,
 * on a flush, or when the cache is destroyed, so a test must bring about one of these before it
 * reads the store. The scheduler also gives the date kept with each format, which makes stored
 * dates and the names of set-aside values exact.
 */
#include "core/formats/audio_format_cache.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Format = AudioFormatCache::Format;

/// Seconds from 2001-01-01 to the manual scheduler's start, 2026-01-01.
constexpr double kStartSinceReferenceDate = 788918400;

// Copies the characters as raw bytes, without a closing zero, which is the form the cache reads.
Data textData(std::string_view text) {
  return Data(text.begin(), text.end());
}

class AudioFormatCacheTest : public ::testing::Test {
 protected:
  // Uses whatever store and log the fixture holds at the moment, so a test that replaces them gets
  // a cache over the new ones.
  std::unique_ptr<AudioFormatCache> open() {
    return std::make_unique<AudioFormatCache>(store, scheduler, log);
  }
  /// The stored value once the writes behind have run.
  nlohmann::json stored() {
    scheduler.runUntilIdle();
    // Gives a null JSON value when the key is absent or holds something other than data, so a
    // comparison with the expected object then fails instead of reading nothing.
    const auto data = store->typedValue<Data>("AudioFormatCache");
    return data ? nlohmann::json::parse(data->begin(), data->end()) : nlohmann::json();
  }

  ManualScheduler scheduler;
  std::shared_ptr<InMemoryDefaultsStore> store = std::make_shared<InMemoryDefaultsStore>();
  std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
};

TEST_F(AudioFormatCacheTest, AFreshInstallationKnowsNothing) {
  auto cache = open();
  EXPECT_FALSE(cache->getFormat("anything"));
  // Opening alone must not write: an empty cache leaves the key absent.
  EXPECT_FALSE(store->value("AudioFormatCache"));
}

TEST_F(AudioFormatCacheTest, AStoredFormatSurvivesARestartInItsStoredForm) {
  // The temporary cache ends with this statement and stores its pending change as it goes, so the
  // next cache can read it without the scheduler having run.
  open()->storeFormat("8123456789", 96000, 24);
  EXPECT_EQ(open()->getFormat("8123456789"), (Format{96000, 24}));
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"8123456789":
      {"sampleRate": 96000, "bitDepth": 24, "learnedAt": 788918400}})"));
}

TEST_F(AudioFormatCacheTest, StoringAgainReplacesTheEntryWithANewDate) {
  auto cache = open();
  cache->storeFormat("k", 44100, 16);
  // The half second shows that dates keep fractions: 788918400 + 1.5 is held exactly by a double,
  // so the test can compare for equality.
  scheduler.advance(1500ms);
  cache->storeFormat("k", 88200, 24);
  EXPECT_EQ(cache->getFormat("k"), (Format{88200, 24}));
  EXPECT_EQ(stored()["k"]["learnedAt"].get<double>(), kStartSinceReferenceDate + 1.5);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AudioFormatCacheTest, KeysDifferingOnlyInCaseAreDifferentTracks) {
  auto cache = open();
  cache->storeFormat("Song|Artist|", 44100, 16);
  cache->storeFormat("song|artist|", 96000, 24);
  EXPECT_EQ(cache->getFormat("Song|Artist|"), (Format{44100, 16}));
  EXPECT_EQ(cache->getFormat("song|artist|"), (Format{96000, 24}));
  EXPECT_FALSE(cache->getFormat("SONG|ARTIST|"));
}

TEST_F(AudioFormatCacheTest, ReadsWhatPeersWriteAndIgnoresExtraMembers) {
  // The first entry has its members in another order, whole numbers written with a fraction and a
  // member this cache does not know. The second has an escaped key and a date before 2001. Neither
  // may cost a log line.
  store->setData("AudioFormatCache", textData(R"({
      "a": {"learnedAt": 1.5, "bitDepth": 24.0, "sampleRate": 96000.0, "note": "x"},
      "b \"quoted\" ✓": {"sampleRate": 44100, "bitDepth": 32, "learnedAt": -3}})"));
  auto cache = open();
  EXPECT_EQ(cache->getFormat("a"), (Format{96000, 24}));
  EXPECT_EQ(cache->getFormat("b \"quoted\" ✓"), (Format{44100, 32}));
  EXPECT_TRUE(log->entries().empty());
}

// One entry that cannot be used costs only itself: it is dropped with a log line naming its
// key, the others load, and the stored value is kept aside before a save first replaces it.
TEST_F(AudioFormatCacheTest, AnEntryThatCannotBeUsedIsDroppedAloneAndTheOriginalKeptAside) {
  // The second text is a part of the expected log line. A member of the wrong type, such as a rate
  // in quotes or a depth of 16.5, is reported as missing, while a whole number out of range is not
  // plausible. The depth 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut to 32
  // bits before the check.
  const struct {
    const char* entry;
    const char* logged;
  } badEntries[] = {
      {R"({"sampleRate": 96000, "bitDepth": 24})", "a member is missing"},
      {R"({"sampleRate": "44100", "bitDepth": 16, "learnedAt": 1})", "a member is missing"},
      {R"({"sampleRate": 44100, "bitDepth": -16, "learnedAt": 1})", "not a plausible format"},
      {R"({"sampleRate": 44100, "bitDepth": 16.5, "learnedAt": 1})", "a member is missing"},
      {R"({"sampleRate": 44100, "bitDepth": 4294967296, "learnedAt": 1})", "not a plausible"},
      {R"({"sampleRate": -44100, "bitDepth": 0, "learnedAt": 1})", "not a plausible format"},
      {R"({"sampleRate": 1e308, "bitDepth": 7, "learnedAt": 1})", "not a plausible format"},
      {R"({"sampleRate": 0.5, "bitDepth": 16, "learnedAt": 1})", "not a plausible format"},
      {R"({"sampleRate": 44100, "bitDepth": 65, "learnedAt": 1})", "not a plausible format"},
      {R"({"sampleRate": 44100, "bitDepth": 16, "learnedAt": 1e300})", "date is out of range"},
      // Past 2262 (1e10 s after 2001) the clock's nanoseconds overflow.
      {R"({"sampleRate": 44100, "bitDepth": 16, "learnedAt": 1e10})", "date is out of range"},
      {R"({"sampleRate": 44100, "bitDepth": 16, "learnedAt": -1e10})", "date is out of range"},
      {R"([44100, 16, 1])", "a member is missing"},
  };
  for (const auto& bad : badEntries) {
    SCOPED_TRACE(bad.entry);
    // A new store and log for each entry keep the counts below exact. The clock does not move
    // between them, so the set-aside value has the same name every time.
    store = std::make_shared<InMemoryDefaultsStore>();
    log = std::make_shared<RecordingSystemLog>();
    // The bad entry stands between two good ones, which shows that loading goes on past it.
    const std::string original =
        std::string(R"({"good1": {"sampleRate": 44100, "bitDepth": 16,
        "learnedAt": 1}, "bad": )") +
        bad.entry + R"(, "good2": {"sampleRate": 96000, "bitDepth": 24, "learnedAt": 2}})";
    store->setData("AudioFormatCache", textData(original));

    auto cache = open();
    // The expected list is in key order, not in the order of learning.
    EXPECT_EQ(cache->allFormats(),
              (AudioFormatCache::FormatList{{"good1", {44100, 16}}, {"good2", {96000, 24}}}));
    ASSERT_EQ(log->messages("AudioFormatCache").size(), 1u);
    EXPECT_NE(log->messages("AudioFormatCache")[0].find("'bad': "), std::string::npos);
    EXPECT_NE(log->messages("AudioFormatCache")[0].find(bad.logged), std::string::npos)
        << log->messages("AudioFormatCache")[0];

    // Loading alone leaves the stored value as it was; this change leads to the first save. Three
    // entries remain, the two good ones and the new one, and the copy kept aside still holds the
    // bad entry byte for byte.
    cache->storeFormat("new", 48000, 24);
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_FALSE(stored().contains("bad"));
    EXPECT_EQ(store->value("AudioFormatCache.unreadable-20260101T000000Z"),
              DefaultsValue(textData(original)));
  }
}

// The value as this cache writes it is read without a JSON document; it must load exactly as
// the same value with a space in it (read the general way) does.
TEST_F(AudioFormatCacheTest, AValueInItsOwnFormLoadsAsTheGeneralReadingLoadsIt) {
  // Besides two ordinary entries these cover a key given twice, a rate, a depth and a date that
  // are out of range, and a key outside ASCII with depth 0 and a date before 2001. In each, both
  // ways of reading must agree on what is kept and what is logged.
  const std::string values[] = {
      std::string(R"({"a":{"sampleRate":44100,"bitDepth":16,"learnedAt":1},)") +
          R"("b":{"sampleRate":96000,"bitDepth":24,"learnedAt":2.5}})",
      std::string(R"({"a":{"sampleRate":44100,"bitDepth":16,"learnedAt":1},)") +
          R"("a":{"sampleRate":96000,"bitDepth":24,"learnedAt":2}})",
      std::string(R"({"a":{"sampleRate":0.5,"bitDepth":16,"learnedAt":1},)") +
          R"("b":{"sampleRate":96000,"bitDepth":24,"learnedAt":2}})",
      R"({"a":{"sampleRate":44100,"bitDepth":99,"learnedAt":1}})",
      R"({"a":{"sampleRate":44100,"bitDepth":16,"learnedAt":1e+300}})",
      R"({"é|ü":{"sampleRate":44100,"bitDepth":0,"learnedAt":-1}})",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // Loads into a fresh store and log and returns the formats together with the log lines, so a
    // difference in a message fails the test as well as a difference in a format.
    const auto load = [this](const std::string& text) {
      store = std::make_shared<InMemoryDefaultsStore>();
      log = std::make_shared<RecordingSystemLog>();
      store->setData("AudioFormatCache", textData(text));
      return std::pair(open()->allFormats(), log->messages("AudioFormatCache"));
    };
    // Puts one space after the opening brace. The JSON means the same but is no longer in the
    // cache's own form, which sends it through the general reader.
    EXPECT_EQ(load(value), load("{ " + value.substr(1)));
  }
}

TEST_F(AudioFormatCacheTest, ASaveKeepsTheOtherEntriesOfItsOwnFormByteForByte) {
  const std::string kept = R"("a":{"sampleRate":44100,"bitDepth":16,"learnedAt":1.25})";
  store->setData("AudioFormatCache", textData("{" + kept + "}"));
  // The temporary cache saves as it is destroyed, which merges the new entry into the stored text.
  open()->storeFormat("b", 96000, 24);
  const auto data = store->typedValue<Data>("AudioFormatCache");
  ASSERT_TRUE(data);
  // Looks for the old entry's exact text. Comparing parsed values would not notice a number
  // written in another way.
  EXPECT_NE(std::string(data->begin(), data->end()).find(kept), std::string::npos);
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(AudioFormatCacheTest, AValueThatCannotBeReadAsAWholeStartsEmptyAndIsKeptAside) {
  // The first is valid JSON, which shows that being readable is not enough: the value must be an
  // object.
  const std::string_view badValues[] = {R"([1, 2])", "not json at all", ""};
  for (std::string_view bad : badValues) {
    SCOPED_TRACE(bad);
    store = std::make_shared<InMemoryDefaultsStore>();
    store->setData("AudioFormatCache", textData(bad));
    auto cache = open();
    EXPECT_EQ(cache->size(), 0u);
    // The first save may not destroy what could not be read, so the old bytes go to the dated key
    // while the new value starts with this one entry.
    cache->storeFormat("new", 48000, 24);
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"new": {"sampleRate": 48000, "bitDepth": 24,
        "learnedAt": 788918400}})"));
    EXPECT_EQ(store->value("AudioFormatCache.unreadable-20260101T000000Z"),
              DefaultsValue(textData(bad)));
  }
}

TEST_F(AudioFormatCacheTest, AValueThatIsNotDataCountsAsNothingStored) {
  // The text would make a readable value, but it is stored as a string. The cache asks for data,
  // so the type alone decides.
  store->setString("AudioFormatCache",
                   R"({"a": {"sampleRate": 1, "bitDepth": 1, "learnedAt": 1}})");
  EXPECT_EQ(open()->size(), 0u);
}

TEST_F(AudioFormatCacheTest, AnImplausibleFormatIsRefusedAndBlocksNoOtherSave) {
  auto cache = open();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Covers a rate that is not a number, infinite, negative, zero or too high, and a depth just
  // past 64. Each refusal logs one line, hence the six expected below.
  for (const auto& [rate, depth] : std::vector<std::pair<double, std::uint32_t>>{
           {nan, 16}, {infinity, 24}, {-44100, 16}, {0, 16}, {44100, 65}, {2e7, 24}}) {
    cache->storeFormat("bad", rate, depth);
  }
  // Stored after the refusals and saved along with whatever they left pending. A refused value
  // that got into the pending changes could spoil this save.
  cache->storeFormat("good", 44100, 16);
  EXPECT_FALSE(cache->getFormat("bad"));
  EXPECT_EQ(log->messages("AudioFormatCache").size(), 6u);
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"good": {"sampleRate": 44100, "bitDepth": 16,
      "learnedAt": 788918400}})"));
}

// Two processes' caches over one store: a save applies only its own changes to what is
// stored then, so neither loses the other's entries or brings back what the other forgot.
TEST_F(AudioFormatCacheTest, ASaveKeepsWhatAnotherCacheLearntOrForgotMeanwhile) {
  auto program = open();
  program->storeFormat("shared", 44100, 16);
  // Makes the entry visible to the second cache, which loads what is stored when it opens.
  program->flush();
  auto command = open();
  program->storeFormat("mine", 96000, 24);
  command->storeFormat("theirs", 48000, 16);
  command->forgetFormat("shared");
  // Takes away the shared entry and adds its own, which leaves only "theirs" in the store.
  command->flush();
  // This cache still remembers the shared entry. Writing out its whole memory would bring that
  // back and lose "theirs"; applying only its pending change gives "mine" and "theirs".
  program->flush();
  EXPECT_EQ(open()->allFormats(),
            (AudioFormatCache::FormatList{{"mine", {96000, 24}}, {"theirs", {48000, 16}}}));
  // Its next save, before it has taken in what the other wrote, keeps that too.
  program->storeFormat("later", 88200, 24);
  program->flush();
  EXPECT_EQ(open()->allFormats(),
            (AudioFormatCache::FormatList{
                {"later", {88200, 24}}, {"mine", {96000, 24}}, {"theirs", {48000, 16}}}));
}

// Past its bound the cache lets go of the formats learnt longest ago (a hundredth of the bound
// at once), in memory and in the store, and says so.
TEST_F(AudioFormatCacheTest, PastItsBoundTheFormatsLearntLongestAgoGo) {
  AudioFormatCache cache(store, scheduler, log, 200);
  for (int i = 0; i < 200; ++i) {
    cache.storeFormat("track" + std::to_string(i), 44100, 16);
    // Gives every format its own date, so which ones are oldest is never a tie.
    scheduler.advance(1s);
  }
  // Replaces an entry, so the size stays at the bound and nothing is let go. The new date moves it
  // from first to go to last.
  cache.storeFormat("track0", 96000, 24);  // learnt again: now the newest
  EXPECT_EQ(cache.size(), 200U);
  EXPECT_TRUE(log->entries().empty());
  // The 201st format goes past the bound. The cache drops to the bound less a hundredth, 200 - 2 =
  // 198, so 201 - 198 = 3 formats leave, tracks 1 to 3. Going below the bound spares the next
  // store from trimming again.
  cache.storeFormat("one more", 48000, 24);
  EXPECT_EQ(cache.size(), 198U);
  for (const char* gone : {"track1", "track2", "track3"}) {
    EXPECT_FALSE(cache.getFormat(gone)) << gone;
  }
  for (const char* kept : {"track0", "track4", "track199", "one more"}) {
    EXPECT_TRUE(cache.getFormat(kept)) << kept;
  }
  EXPECT_EQ(stored().size(), 198U);
  EXPECT_EQ(
      log->messages("AudioFormatCache"),
      (std::vector<std::string>{"The format cache holds its most, 200 formats: let go of the 3 "
                                "learnt longest ago"}));
}

// The real bound keeps the stored value far below the settings file's 64 MiB limit.
TEST_F(AudioFormatCacheTest, AFullCacheStaysFarBelowTheSettingsFileLimit) {
  AudioFormatCache cache(store, scheduler, log);
  // The loop runs to the bound inclusive, one store more than fits, so trimming takes place at the
  // real size too. The keys are 19 digits long and still fit in 64 unsigned bits.
  for (std::size_t i = 0; i <= AudioFormatCache::kMostEntries; ++i) {
    cache.storeFormat(std::to_string(8'000'000'000'000'000'000ULL + i), 192000, 24);
  }
  cache.flush();
  scheduler.runUntilIdle();
  EXPECT_LE(cache.size(), AudioFormatCache::kMostEntries);
  const auto data = store->typedValue<Data>("AudioFormatCache");
  ASSERT_TRUE(data);
  // The limit tested is a tenth of 64 MiB, about 6.7 million bytes.
  EXPECT_LT(data->size(), std::size_t{64} * 1024 * 1024 / 10) << data->size() << " bytes";
}

TEST_F(AudioFormatCacheTest, ConcurrentStoresAndLookupsLoseNothing) {
  auto cache = open();
  constexpr int kThreads = 4;
  constexpr int kStoresEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < kStoresEach; ++i) {
        // The thread's number makes the keys distinct, so no store replaces another and the final
        // size must be exactly 4 * 200 = 800.
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        cache->storeFormat(key, 44100 + i, 16);
        // A thread must see its own store at once, whatever the other threads are doing.
        EXPECT_TRUE(cache->getFormat(key));
      }
    });
  }
  for (auto& thread : threads) {
    // All threads must have ended before the size is read, and before the cache they hold by
    // reference can go.
    thread.join();
  }
  EXPECT_EQ(cache->size(), static_cast<std::size_t>(kThreads * kStoresEach));
  cache->flush();
  EXPECT_EQ(open()->size(), static_cast<std::size_t>(kThreads * kStoresEach));
}

// Changes are written behind on the utility queue: many changes before the write runs go
// out in one write, and a flush (or the cache's end) stores what is still pending.
TEST_F(AudioFormatCacheTest, ChangesAreWrittenBehindInOneWriteAndFlushedAtTheEnd) {
  auto cache = open();
  for (int i = 0; i < 50; ++i) {
    cache->storeFormat("k" + std::to_string(i), 44100, 16);
  }
  // Storing posts the write instead of making it, so nothing has reached the store yet.
  EXPECT_EQ(store->writeCount(), 0u);
  scheduler.runUntilIdle();
  EXPECT_EQ(store->writeCount(), 1u);
  EXPECT_EQ(open()->size(), 50u);

  cache->forgetFormat("k0");
  // A flush writes at once, without the scheduler: the second write.
  cache->flush();
  EXPECT_EQ(store->writeCount(), 2u);
  cache->storeFormat("last", 96000, 24);
  // The cache's end writes the pending entry itself, the third write. The posted task outlives the
  // cache, so it must not reach into it when it runs later.
  cache.reset();  // before the posted write runs
  EXPECT_EQ(store->writeCount(), 3u);
  EXPECT_TRUE(open()->getFormat("last"));
  scheduler.runUntilIdle();  // the write posted for the gone cache does nothing
  EXPECT_EQ(store->writeCount(), 3u);
}

}  // namespace
}  // namespace quorvane
