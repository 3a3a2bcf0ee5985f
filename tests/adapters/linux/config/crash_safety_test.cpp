// The settings and the learnt formats survive the program being killed at any moment: a
// writer that sets a value and learns a format per step, acknowledging each step once it is
// on disk, is killed with SIGKILL at random moments, hundreds of times over one directory,
// and after every kill the file must parse, hold the old or the new value of the step under
// way, and keep every format acknowledged before, by this run or any earlier one.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapters/linux/config/defaults_file.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/manual_scheduler.hpp"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

/// A writer killed after `delay`: the steps it acknowledged before it died, -1 for none.
int runAndKill(const std::string& directory, const std::string& prefix,
               std::chrono::microseconds delay) {
  int output[2];
  EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> arguments{QUORVANE_DEFAULTS_WRITER, directory, "both", prefix,
                                     "1000000"};
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, QUORVANE_DEFAULTS_WRITER, &actions, nullptr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::this_thread::sleep_for(delay);  // the moment of the kill, not a wait for an outcome
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";

  std::string acknowledged;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    acknowledged.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  const auto lastLine = acknowledged.rfind('\n', acknowledged.size() - 2);
  return acknowledged.empty()
             ? -1
             : std::stoi(acknowledged.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
}

TEST(CrashSafetyTest, KilledAtAnyMomentTheFileParsesAndLosesNothingAcknowledged) {
  constexpr int kKills = 300;
  TemporaryDirectory directory;
  const fs::path file = directory.path() / JsonFileDefaultsStore::kFileName;
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delayMicroseconds(0, 60'000);
  std::vector<std::string> acknowledgedFormats;
  int parsed = 0;
  int lostValues = 0;
  int acknowledgedSteps = 0;

  for (int kill = 0; kill < kKills; ++kill) {
    const std::string prefix = "r" + std::to_string(kill);
    const int last = runAndKill(directory.path().string(), prefix,
                                std::chrono::microseconds(delayMicroseconds(random)));
    acknowledgedSteps += last + 1;
    for (int step = 0; step <= last; ++step) {
      acknowledgedFormats.push_back(prefix + "-" + std::to_string(step));
    }

    const auto contents = DefaultsFile(file).read();
    ASSERT_NE(contents.status, DefaultsFile::Contents::Status::unreadable)
        << "after kill " << kill << ": " << contents.problem;
    ++parsed;
    auto log = std::make_shared<RecordingSystemLog>();
    auto store = std::make_shared<JsonFileDefaultsStore>(directory.path(), log,
                                                         JsonFileDefaultsStore::Access::readOnly);
    const auto counter = store->typedValue<std::int64_t>("counter-" + prefix);
    // The step under way when it died is either wholly written or not at all.
    if (last < 0) {
      EXPECT_TRUE(!counter || *counter == 0) << "after kill " << kill;
    } else {
      EXPECT_TRUE(counter && (*counter == last || *counter == last + 1))
          << "after kill " << kill << ": acknowledged " << last << ", stored "
          << (counter ? std::to_string(*counter) : "nothing");
    }
    ManualScheduler scheduler;
    const AudioFormatCache cache(store, scheduler, log);
    for (const auto& key : acknowledgedFormats) {
      lostValues += cache.getFormat(key) ? 0 : 1;
    }
    ASSERT_EQ(lostValues, 0) << "after kill " << kill;
    EXPECT_TRUE(log->entries().empty()) << log->entries().front().message;
  }

  int leftovers = 0;
  for (const auto& entry : fs::directory_iterator(directory.path())) {
    leftovers += entry.path().filename() != JsonFileDefaultsStore::kFileName ? 1 : 0;
  }
  std::printf(
      "kills %d, steps acknowledged %d (a setting and a format each), files that parsed "
      "%d, acknowledged values lost %d, other files left in the directory %d\n",
      kKills, acknowledgedSteps, parsed, lostValues, leftovers);
  EXPECT_GT(acknowledgedSteps, kKills);  // the kills did fall among the writes
  // What a write cut short leaves goes with the next write: only the last kill's may remain.
  EXPECT_LE(leftovers, 1);
}

}  // namespace
}  // namespace quorvane
