// Several processes of one user share the defaults file: each rewrite applies only the
// writer's own changes to the file as it is then, and a store that writes behind follows
// what the others wrote.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "defaults_directory_test.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/thread_pool_executor.hpp"

// POSIX leaves this declaration to the program; posix_spawn is handed it so that the writers run
// with the test's own environment.
extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

using SharedDefaultsFileTest = testing::DefaultsDirectoryTest;

// Both stores are opened before either writes, so each one's first picture of the file is out of
// date by its next write. A rewrite from memory alone would drop the other's keys.
TEST_F(SharedDefaultsFileTest, AWriteKeepsWhatAnotherStoreWroteSinceItWasOpened) {
  auto program = open();
  auto command = open();
  command->setBool("showSongInfo", true);  // `defaults write` beside the running program
  program->setInteger("gapDurationMs", 700);
  command->removeValue("showSongInfo");
  command->setString("theme", "dark");
  // Removing a key that was never set must leave the other store's "theme" as it is.
  program->removeValue("absent");

  // A freshly opened store shows what the file holds, not what either writer remembers.
  const auto values = open()->allValues();
  EXPECT_EQ(values, (std::map<std::string, DefaultsValue>{{"gapDurationMs", std::int64_t{700}},
                                                          {"theme", std::string("dark")}}));
}

// `first` is opened while "count" is absent, and 10 is written afterwards. An update of its
// remembered state would give 0 + 1 = 1; applied to the file's value it gives 11.
TEST_F(SharedDefaultsFileTest, AnUpdateAppliesToTheValueTheFileHoldsWhenWritten) {
  auto first = open();
  open()->setInteger("count", 10);
  const auto increment = [](const std::optional<DefaultsValue>& stored) {
    // An absent value, or one of another type, counts as 0.
    const auto* count = stored ? std::get_if<std::int64_t>(&*stored) : nullptr;
    return std::optional<DefaultsValue>(std::int64_t{(count ? *count : 0) + 1});
  };
  first->updateValue("count", increment);
  EXPECT_EQ(first->typedValue<std::int64_t>("count"), 11);
  EXPECT_EQ(open()->typedValue<std::int64_t>("count"), 11);
}

TEST_F(SharedDefaultsFileTest, ReloadAnnouncesOnlyWhatAnotherProcessChanged) {
  ManualScheduler scheduler;
  JsonFileDefaultsStore program(directory.path(), log, scheduler.utility());
  std::vector<std::vector<std::string>> announced;
  const Subscription watch = program.externalChanges().sink(
      [&announced](const std::vector<std::string>& keys) { announced.push_back(keys); });
  // The manual scheduler runs nothing until told to, so 100 is still pending when the other store
  // writes 900. The reload must then announce "showSongInfo" alone and keep 100.
  program.setInteger("gapDurationMs", 100);  // not written yet

  auto command = open();
  command->setBool("showSongInfo", true);
  command->setInteger("gapDurationMs", 900);
  program.reload();

  EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{"showSongInfo"}}));
  EXPECT_EQ(program.typedValue<bool>("showSongInfo"), true);
  EXPECT_EQ(program.typedValue<std::int64_t>("gapDurationMs"), 100);  // its own change stands

  // The pending write now replaces 900 with 100, and must leave the other store's "showSongInfo"
  // in the file.
  scheduler.runUntilIdle();
  program.reload();  // reads back its own write: nothing new
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(open()->typedValue<std::int64_t>("gapDurationMs"), 100);
  EXPECT_EQ(open()->typedValue<bool>("showSongInfo"), true);
}

TEST_F(SharedDefaultsFileTest, AWatchedFileIsReadBackWhenAnotherProcessWritesIt) {
  ThreadPoolExecutor writer("defaults-writer", 1);
  JsonFileDefaultsStore program(directory.path(), log, writer);
  program.watchForChanges();
  // The announcement may come on another thread, so `keys` is touched only under this mutex.
  // `watch` is declared after all that its callback captures, and is therefore destroyed before
  // it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> keys;
  const Subscription watch =
      program.externalChanges().sink([&](const std::vector<std::string>& changedKeys) {
        std::lock_guard lock(mutex);
        keys.insert(keys.end(), changedKeys.begin(), changedKeys.end());
        changed.notify_all();
      });

  open()->setBool("showSongInfo", true);

  std::unique_lock lock(mutex);
  // The predicate covers an announcement that came before the wait began. Ten seconds is a limit,
  // not a delay: the wait ends as soon as a key is there.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !keys.empty(); }));
  EXPECT_EQ(keys, std::vector<std::string>{"showSongInfo"});
  EXPECT_EQ(program.typedValue<bool>("showSongInfo"), true);
}

TEST_F(SharedDefaultsFileTest, TheProgramsCacheFollowsAFormatForgottenBesideIt) {
  ManualScheduler scheduler;
  auto programStore =
      std::make_shared<JsonFileDefaultsStore>(directory.path(), log, scheduler.utility());
  AudioFormatCache program(programStore, scheduler);
  program.storeFormat("a", 44100, 16);
  program.storeFormat("b", 96000, 24);
  // Puts both formats in the file before the second cache opens it; otherwise that cache would
  // have no "a" to forget.
  scheduler.runUntilIdle();

  AudioFormatCache command(open(), scheduler);  // `quorvane cache forget a`
  ASSERT_TRUE(command.forgetFormat("a"));
  command.flush();
  programStore->reload();

  EXPECT_FALSE(program.getFormat("a"));
  // A new format makes the program save again. Had its cache still held "a", this save could bring
  // the forgotten format back.
  program.storeFormat("c", 48000, 16);
  scheduler.runUntilIdle();
  const AudioFormatCache reopened(open(), scheduler);
  EXPECT_EQ(reopened.allFormats(),
            (AudioFormatCache::FormatList{{"b", {96000, 24}}, {"c", {48000, 16}}}));
}

/// Starts the writer program with `arguments`; its process id.
pid_t startWriter(const std::vector<std::string>& arguments) {
  // The argument vector borrows the strings' characters, so `arguments` must live until the spawn
  // returns; the list has to end in a null pointer.
  std::vector<char*> argv{const_cast<char*>(QUORVANE_DEFAULTS_WRITER)};
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, QUORVANE_DEFAULTS_WRITER, nullptr, nullptr, argv.data(), environ),
            0);
  return pid;
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A writer killed by a signal gives 128 plus its number (SIGKILL, 9, gives 137), so it can't
  // pass for a success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SharedDefaultsFileTest, ConcurrentProcessesLoseNoneOfEachOthersWrites) {
  constexpr int kWrites = 1000;
  const std::string dir = directory.path().string();
  const std::string count = std::to_string(kWrites);
  // All four are started before the first is waited for, so that their rewrites overlap.
  const pid_t writers[] = {
      startWriter({dir, "settings", "a", count}),
      startWriter({dir, "settings", "b", count}),
      startWriter({dir, "cache", "x", count}),
      startWriter({dir, "cache", "y", count}),
  };
  for (const pid_t pid : writers) {
    EXPECT_EQ(exitStatusOf(pid), 0);
  }

  auto store = open();
  for (const std::string prefix : {"a", "b"}) {
    EXPECT_EQ(store->typedValue<std::int64_t>("last-" + prefix), kWrites - 1);
    for (int i = 0; i < kWrites; ++i) {
      ASSERT_EQ(store->typedValue<std::int64_t>(prefix + "-" + std::to_string(i)), i)
          << prefix << "-" << i;
    }
  }
  ManualScheduler scheduler;
  // The cache takes the store over and leaves `store` null, so the settings are checked first.
  const AudioFormatCache cache(std::shared_ptr<DefaultsStore>(std::move(store)), scheduler);
  EXPECT_EQ(cache.size(), 2u * kWrites);
  // The writer learns 96000/24 at odd steps and 44100/16 at even ones: 999 is odd, 0 even.
  EXPECT_EQ(cache.getFormat("x-999"), (AudioFormatCache::Format{96000, 24}));
  EXPECT_EQ(cache.getFormat("y-0"), (AudioFormatCache::Format{44100, 16}));
  EXPECT_TRUE(log->entries().empty());
}

}  // namespace
}  // namespace quorvane
