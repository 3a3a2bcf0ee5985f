/*
 * Exercises SingleInstance::acquire on directories inside a temporary one, and the choice of the
 * lock directory. An attempt reports an outcome, and with it the instance that holds the lock, the
 * holder's process id or a problem text. The lock lasts as long as that instance, so tests keep
 * the first attempt in a variable while they make a second. The file's contents only name the
 * holder; they do not decide whether the lock is held.
 */
#include "app/single_instance.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/temporary_directory.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

TEST(SingleInstanceTest, OneHoldsTheLockAndASecondIsToldWhoUntilItIsReleased) {
  TemporaryDirectory session;
  const fs::path directory = session.path() / "quorvane";

  auto first = SingleInstance::acquire(directory);
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::acquired) << first.problem;
  ASSERT_NE(first.instance, nullptr);
  EXPECT_EQ(testing::readFile(directory / SingleInstance::kLockFileName),
            std::to_string(::getpid()) + "\n");
  struct stat status {};
  ASSERT_EQ(::stat(directory.c_str(), &status), 0);
  // The directory did not exist before, so its mode comes from acquire. The mask 0777 drops the
  // file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A lock is per open file: a second attempt in this process is refused as another's is.
  const auto second = SingleInstance::acquire(directory);
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::heldElsewhere);
  EXPECT_EQ(second.instance, nullptr);
  EXPECT_EQ(second.holder, ::getpid());

  // Destroying the instance gives the lock up; while it lives, a third attempt would be refused
  // like the second.
  first.instance.reset();
  const auto third = SingleInstance::acquire(directory);
  EXPECT_EQ(third.outcome, SingleInstance::Outcome::acquired);
}

TEST(SingleInstanceTest, AHolderThatHasNotNamedItselfYetIsStillAHolder) {
  TemporaryDirectory session;
  const fs::path directory = session.path() / "quorvane";
  auto first = SingleInstance::acquire(directory);
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::acquired);
  // None of these yields a process id: nothing, no number, a negative number. The lock is still
  // held by first, so the refusal stands and only the holder is unknown.
  for (const std::string contents : {"", "garbage\n", "-5\n"}) {
    testing::writeFile(directory / SingleInstance::kLockFileName, contents);
    const auto second = SingleInstance::acquire(directory);
    EXPECT_EQ(second.outcome, SingleInstance::Outcome::heldElsewhere) << contents;
    EXPECT_EQ(second.holder, std::nullopt) << contents;
  }
}

TEST(SingleInstanceTest, AStaleFileOfAnEndedHolderIsTakenOver) {
  TemporaryDirectory session;
  const fs::path directory = session.path() / "quorvane";
  fs::create_directory(directory);
  // create_directory leaves the mode to the umask. Setting 0700 keeps the directory private, so
  // that only the stale file is under test.
  fs::permissions(directory, fs::perms::owner_all);
  // No open file holds a lock here, so the number counts for nothing and is replaced by this
  // process's id.
  testing::writeFile(directory / SingleInstance::kLockFileName, "999999\n");
  const auto attempt = SingleInstance::acquire(directory);
  EXPECT_EQ(attempt.outcome, SingleInstance::Outcome::acquired);
  EXPECT_EQ(testing::readFile(directory / SingleInstance::kLockFileName),
            std::to_string(::getpid()) + "\n");
}

// What makes a place unfit is tested with the check itself (support/private_directory).
TEST(SingleInstanceTest, APlaceOthersCouldChangeHoldsNoLock) {
  TemporaryDirectory session;
  fs::create_directory(session.path() / "open");
  // Set explicitly, as the umask could have removed write permission for others at creation.
  fs::permissions(session.path() / "open", fs::perms::all);
  const auto attempt = SingleInstance::acquire(session.path() / "open");
  EXPECT_EQ(attempt.outcome, SingleInstance::Outcome::unavailable);
  EXPECT_NE(attempt.problem.find("may be changed by other users"), std::string::npos)
      << attempt.problem;
}

TEST(SingleInstanceTest, TheLockLivesInTheSessionsRuntimeDirectoryElseInAPrivateTmpFolder) {
  const auto directories = [](const std::map<std::string, std::string>& variables) {
    // The map is captured by value, because the lookup is kept in the returned object and the
    // argument is gone by the time it is used.
    return UserDirectories([variables](const std::string& name) -> std::optional<std::string> {
      if (auto found = variables.find(name); found != variables.end()) {
        return found->second;
      }
      return std::nullopt;
    });
  };
  EXPECT_EQ(SingleInstance::lockDirectory(directories({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
            "/run/user/7/quorvane");
  const fs::path fallback = "/tmp/quorvane-" + std::to_string(::getuid());
  EXPECT_EQ(SingleInstance::lockDirectory(directories({})), fallback);
  // An empty or relative value counts like an unset one.
  EXPECT_EQ(SingleInstance::lockDirectory(directories({{"XDG_RUNTIME_DIR", ""}})), fallback);
  EXPECT_EQ(SingleInstance::lockDirectory(directories({{"XDG_RUNTIME_DIR", "relative"}})),
            fallback);
}

}  // namespace
}  // namespace quorvane
