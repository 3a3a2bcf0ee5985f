/*
 * Runs privateDirectoryProblem on a table of paths and looks for the expected fragment in the
 * problem it reports; an empty fragment means that it must report none. Each case builds its path
 * under one shared temporary directory, so each needs a name of its own there. The first case
 * names a directory that does not exist yet, and its mode is checked after the loop.
 */
#include "support/private_directory.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

/// A directory that belongs to another user: one handed to "nobody" where the test may, else
/// one of the system's own.
fs::path anotherUsersDirectory(const fs::path& base) {
  // Giving a directory away takes root's rights; /usr serves other users, as root owns it.
  if (::getuid() != 0) {
    return "/usr";
  }
  fs::create_directory(base / "theirs");
  // With mode 0700 the owner is the only thing left to object to.
  fs::permissions(base / "theirs", fs::perms::owner_all);
  EXPECT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
  return base / "theirs";
}

TEST(PrivateDirectoryTest, OnlyARealDirectoryOfThisUserThatNoOneElseMayChangeIsPrivate) {
  TemporaryDirectory session;
  const struct {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::string problem;  // empty: private
  } cases[] = {
      {"made where missing, 0700", [](const fs::path& base) { return base / "new"; }, ""},
      {"writable by all",
       [](const fs::path& base) {
         fs::create_directory(base / "open");
         // Set separately because the umask can strip write bits at creation.
         fs::permissions(base / "open", fs::perms::all);
         return base / "open";
       },
       "may be changed by other users"},
      {"writable by its group",
       [](const fs::path& base) {
         fs::create_directory(base / "group");
         fs::permissions(base / "group", fs::perms::owner_all | fs::perms::group_all);
         return base / "group";
       },
       "may be changed by other users"},
      {"another user's", anotherUsersDirectory, "belongs to another user"},
      {"a symbolic link to a private one",
       [](const fs::path& base) {
         fs::create_directory(base / "real");
         // The target would pass by itself, so the refusal must come from the link.
         fs::permissions(base / "real", fs::perms::owner_all);
         fs::create_directory_symlink(base / "real", base / "link");
         return base / "link";
       },
       "is not a directory"},
      {"a file",
       [](const fs::path& base) {
         testing::writeFile(base / "file", "");
         return base / "file";
       },
       "is not a directory"},
      {"under a missing directory",
       [](const fs::path& base) { return base / "missing" / "quorvane"; }, "cannot make"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problem = privateDirectoryProblem(c.make(session.path()));
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    // Must stop here, as the next line dereferences the problem.
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
  // Compares the whole mode, so any bit for group or others fails.
  EXPECT_EQ(fs::status(session.path() / "new").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace quorvane
