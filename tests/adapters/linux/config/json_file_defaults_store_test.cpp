/*
 * Checks JsonFileDefaultsStore over real files: which types survive the trip to disk, what a
 * rewrite preserves, what happens when reading or writing fails, and where the settings directory
 * lies. Most tests change values through one store and read them back through a newly opened one,
 * so that the answer comes from the file and not from memory. Those stores write each change
 * through at once. The last test gives the store a manually run scheduler instead, which makes the
 * moment of each delayed write visible.
 */
#include "adapters/linux/config/json_file_defaults_store.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include "adapters/sim/recording_system_log.hpp"
#include "defaults_directory_test.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

using JsonFileDefaultsStoreTest = testing::DefaultsDirectoryTest;

TEST_F(JsonFileDefaultsStoreTest, TypedValuesRoundTripExactlyThroughTheFile) {
  const Data bytes{0x00, 0xFF, 0x10, 0x80};
  // Several entries differ only in type from what a careless encoding would return: 2.0 must not
  // come back as an integer, nor the text "true" as a flag. Infinity has no JSON number, and the
  // data holds bytes that are not valid text. The map comparison below checks the type held as
  // well as the value.
  const std::map<std::string, DefaultsValue> written{
      {"flag", true},
      {"flagAsText", std::string("true")},
      {"integer", std::int64_t{1200}},
      {"negative", std::int64_t{-450}},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"wholeDouble", 2.0},
      {"fraction", 0.1},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"text", std::string("Ünïcødé | key")},
      {"empty", std::string()},
      {"data", bytes},
      {"emptyData", Data{}},
  };
  {
    auto store = open();
    for (const auto& [key, value] : written) {
      store->setValue(key, value);
    }
  }
  EXPECT_EQ(open()->allValues(), written);
  EXPECT_TRUE(log->entries().empty());
}

// NaN is unequal to itself, so it would fail the map comparison of the round-trip test and needs a
// check of its own.
TEST_F(JsonFileDefaultsStoreTest, NotANumberSurvivesAsADouble) {
  open()->setDouble("rate", std::numeric_limits<double>::quiet_NaN());
  auto rate = open()->typedValue<double>("rate");
  ASSERT_TRUE(rate);
  EXPECT_TRUE(std::isnan(*rate));
}

TEST_F(JsonFileDefaultsStoreTest, ReadsAHandWrittenFileWithTheTypesItHolds) {
  writeFile(file(), R"({"gapDurationMs": 1200, "showAudioFormat": "yes", "ratio": 1.5})");
  auto store = open();
  EXPECT_EQ(store->typedValue<std::int64_t>("gapDurationMs"), 1200);
  EXPECT_EQ(store->typedValue<std::string>("showAudioFormat"), "yes");
  // This asks whether a value is there, not whether it is false: the text "yes" is not converted
  // to a flag, so the optional is empty.
  EXPECT_FALSE(store->typedValue<bool>("showAudioFormat"));
  EXPECT_EQ(store->typedValue<double>("ratio"), 1.5);
}

TEST_F(JsonFileDefaultsStoreTest, EveryWriteLeavesAParseableFileAndNoTemporaries) {
  auto store = open();
  store->setInteger("a", 1);
  store->setString("b", "two");
  store->removeValue("a");
  const auto document = nlohmann::json::parse(readFile(file()));
  EXPECT_EQ(document, nlohmann::json::parse(R"({"b": "two"})"));
  // Once the writes are done the settings file must be the only entry, so nothing used along the
  // way may stay behind.
  EXPECT_EQ(entriesOfDirectory(), std::vector<fs::path>{JsonFileDefaultsStore::kFileName});
}

TEST_F(JsonFileDefaultsStoreTest, MembersItCannotTypeAreKeptOnRewrite) {
  // The huge number is 2^64 - 1, beyond the range of a signed 64-bit integer, and the nested
  // object matches no settings type.
  writeFile(file(), R"({"nested": {"a": [1, 2]}, "huge": 18446744073709551615, "x": 1})");
  auto store = open();
  EXPECT_FALSE(store->value("nested"));
  // Changing an unrelated key forces the rewrite that could lose the other members.
  store->setInteger("x", 2);
  const auto document = nlohmann::json::parse(readFile(file()));
  EXPECT_EQ(document["nested"], nlohmann::json::parse(R"({"a": [1, 2]})"));
  // Read as unsigned 64-bit, so that a detour through a double, which cannot hold this number
  // exactly, would show.
  EXPECT_EQ(document["huge"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(document["x"], 2);
}

TEST_F(JsonFileDefaultsStoreTest, AnUnreadableFileIsMovedAsideAndTheDomainStartsEmpty) {
  // The array and null are valid JSON but not an object, so they are refused like broken text. The
  // second entry gives its length of 11 because it starts with a NUL byte.
  const std::string badFiles[] = {
      R"({"gapDurationMs": 12)",  // truncated mid-write by something else
      std::string("\x00\xFF\xFE garbage", 11),
      "",
      "[1, 2, 3]",
      "null",
  };
  for (const auto& contents : badFiles) {
    SCOPED_TRACE(contents);
    TemporaryDirectory fresh;
    writeFile(fresh.path() / JsonFileDefaultsStore::kFileName, contents);
    auto freshLog = std::make_shared<RecordingSystemLog>();
    JsonFileDefaultsStore store(fresh.path(), freshLog);

    EXPECT_TRUE(store.allValues().empty());
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fresh.path())) {
      kept.push_back(entry.path());
    }
    // One entry means the file was renamed, not copied: the old name is gone, and the bytes under
    // the new one are still what the user had.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("defaults.json.corrupt-"));
    EXPECT_EQ(readFile(kept[0]), contents);
    ASSERT_EQ(freshLog->entries().size(), 1u);
    EXPECT_EQ(freshLog->entries()[0].level, LogLevel::error);

    store.setBool("showSongInfo", true);
    EXPECT_EQ(JsonFileDefaultsStore(fresh.path(), freshLog).typedValue<bool>("showSongInfo"), true);
  }
}

// A regular file stands where a parent directory is needed, so creating the path fails even for
// root, whom permission bits would not stop.
TEST_F(JsonFileDefaultsStoreTest, AFailedWriteKeepsTheValueAndLogsIt) {
  writeFile(directory.path() / "not-a-directory", "");
  JsonFileDefaultsStore store(directory.path() / "not-a-directory" / "quorvane", log);
  store.setInteger("gapDurationMs", 700);
  EXPECT_EQ(store.typedValue<std::int64_t>("gapDurationMs"), 700);
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_EQ(log->entries()[0].level, LogLevel::error);
}

// All the threads share one store and write separate keys, so the file must end with 4 * 25 = 100
// values. A smaller count would mean that one thread's rewrite dropped another's change.
TEST_F(JsonFileDefaultsStoreTest, ConcurrentWritersNeverTearTheFile) {
  constexpr int kWriters = 4;
  constexpr int kWritesEach = 25;
  auto store = open();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value, since the loop moves on while the thread runs.
    writers.emplace_back([&store, w] {
      for (int i = 0; i < kWritesEach; ++i) {
        store->setInteger("writer" + std::to_string(w) + "." + std::to_string(i), i);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(open()->allValues().size(), static_cast<std::size_t>(kWriters * kWritesEach));
  EXPECT_EQ(entriesOfDirectory().size(), 1u);
}

/// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedVariable {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned. The environment belongs to the whole process, so no other thread should use it
  // meanwhile.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* saved = std::getenv(name)) {
      saved_ = saved;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if there was none; a variable that was set
  // but empty comes back as empty.
  ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  // A copy would restore the variable a second time, at the end of its own scope.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object;
  // string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(JsonFileDefaultsStoreLocationTest, FollowsXdgConfigHomeThenHomeThenThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied into a string at once, because the entry points to storage that a later password lookup
  // may overwrite.
  const std::string fromDatabase = std::string(entry->pw_dir) + "/.config/quorvane";
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, and empty variables count as
  // unset, so the fourth case falls through to the password database just as the fifth does.
  const struct {
    const char* xdgConfigHome;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/tmp/xdg-config", "/home/someone", "/tmp/xdg-config/quorvane"},
      {nullptr, "/home/someone", "/home/someone/.config/quorvane"},
      {"relative/config", "/home/someone", "/home/someone/.config/quorvane"},
      {"", "", fromDatabase},
      {nullptr, nullptr, fromDatabase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both need names: an unnamed object would restore the variable before the directory is asked
    // for.
    const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(JsonFileDefaultsStore::defaultDirectory(), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Made with a writer, the store keeps changes in memory at once and writes them behind on
// the writer: the changes before a write runs go out in that one write, and a flush (or
// the store's end) writes what is still pending.
TEST(JsonFileDefaultsStoreWriteBehindTest, WritesBehindCoalescedAndFlushesWhatIsPending) {
  testing::TemporaryDirectory directory;
  ManualScheduler scheduler;
  const auto log = std::make_shared<RecordingSystemLog>();
  const auto file = directory.path() / JsonFileDefaultsStore::kFileName;
  // Opens a new store at each call, so it sees what is on disk at that moment and not what the
  // store under test still holds.
  const auto reopened = [&] { return JsonFileDefaultsStore(directory.path(), log); };
  {
    JsonFileDefaultsStore store(directory.path(), log, scheduler.utility());
    store.setInteger("gapDurationMs", 300);
    store.setInteger("gapDurationMs", 600);
    store.setBool("showSongInfo", true);
    EXPECT_EQ(store.typedValue<std::int64_t>("gapDurationMs"), 600);  // read back at once
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_EQ(scheduler.runUntilIdle(), 1u);  // one write for the three changes
    EXPECT_EQ(reopened().typedValue<std::int64_t>("gapDurationMs"), 600);
    EXPECT_EQ(reopened().typedValue<bool>("showSongInfo"), true);

    store.removeValue("showSongInfo");
    // Writes without the scheduler being run, so the removal is on disk when the next line looks.
    store.flush();
    EXPECT_FALSE(reopened().value("showSongInfo"));

    store.setString("updateServiceBaseURL", "https://example.invalid");
  }  // gone before its posted write ran: its end wrote it
  EXPECT_EQ(reopened().typedValue<std::string>("updateServiceBaseURL"), "https://example.invalid");
  scheduler.runUntilIdle();  // the write posted for the gone store does nothing
}

}  // namespace
}  // namespace quorvane
