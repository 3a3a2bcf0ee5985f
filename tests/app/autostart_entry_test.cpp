/*
 * Checks how the user's folders follow from environment variables, how a program path becomes an
 * Exec value, and how switching autostart on and off changes the files. The environment is a map
 * handed over as a lookup function, so the variables of the machine running the test play no part.
 * On disk everything lies below a temporary root, and each step builds a new AutostartEntry, so
 * only the files carry state from one step to the next.
 */
#include "app/autostart_entry.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"
#include "support/user_directories.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;

// The lambda copies the map, so the lookup stays valid after the argument is gone. A missing name
// gives nullopt while a name set to "" gives an empty string; the cases below need both.
UserDirectories directoriesOf(const std::map<std::string, std::string>& variables) {
  return UserDirectories([variables](const std::string& name) -> std::optional<std::string> {
    if (auto found = variables.find(name); found != variables.end()) {
      return found->second;
    }
    return std::nullopt;
  });
}

TEST(UserDirectoriesTest, FollowTheBaseDirectoryRules) {
  const fs::path passwordHome = UserDirectories::passwordDatabaseHome();
  // An empty home would turn the expected config folder into the relative path ".config", so the
  // cases could not be judged.
  ASSERT_FALSE(passwordHome.empty());
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    fs::path home;
    fs::path configHome;
    // Only absolute paths count. "x::/b" splits at the colons into "x", an empty part and "/b",
    // and just "/b" is left. When the variable is unset or empty, the list is /etc/xdg.
    std::vector<fs::path> configDirectories;
  } cases[] = {
      {"all set",
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CONFIG_DIRS", "/a:/b"}},
       "/home/ann",
       "/cfg",
       {"/a", "/b"}},
      {"only HOME", {{"HOME", "/home/ann"}}, "/home/ann", "/home/ann/.config", {"/etc/xdg"}},
      {"relative entries ignored",
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_CONFIG_DIRS", "x::/b"}},
       "/home/ann",
       "/home/ann/.config",
       {"/b"}},
      {"empty ones ignored",
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}, {"XDG_CONFIG_DIRS", ""}},
       "/home/ann",
       "/home/ann/.config",
       {"/etc/xdg"}},
      {"no HOME: the password database's",
       {},
       passwordHome,
       passwordHome / ".config",
       {"/etc/xdg"}},
      {"an empty HOME: the password database's",
       {{"HOME", ""}},
       passwordHome,
       passwordHome / ".config",
       {"/etc/xdg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserDirectories directories = directoriesOf(c.variables);
    EXPECT_EQ(directories.home(), c.home);
    EXPECT_EQ(directories.configHome(), c.configHome);
    EXPECT_EQ(directories.configDirectories(), c.configDirectories);
  }
}

TEST(AutostartEntryTest, TheExecValueSurvivesTheDesktopEntryRules) {
  // Two rules apply one after the other. A space or special character puts the value in double
  // quotes, where a dollar sign, quote or backslash gets a backslash; then the desktop file's
  // string rule doubles each backslash. So a$b becomes a\$b and then a\\$b, and one backslash ends
  // as four. A percent sign is doubled because it would start a field code, and an apostrophe
  // needs the quotes but no backslash.
  const struct {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/quorvane", "/usr/bin/quorvane"},
      {"/opt/my apps/quorvane", R"("/opt/my apps/quorvane")"},
      {"/opt/100%/quorvane", "/opt/100%%/quorvane"},
      {"/opt/a$b/quorvane", R"("/opt/a\\$b/quorvane")"},
      {"/opt/say \"hi\"/quorvane", R"("/opt/say \\"hi\\"/quorvane")"},
      {"/opt/back\\slash/quorvane", R"("/opt/back\\\\slash/quorvane")"},
      {"/opt/it's/quorvane", R"("/opt/it's/quorvane")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartEntry::execValue(c.program), c.exec) << c.program;
  }
}

class AutostartEntryOnDiskTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is left out on purpose, so the config folder falls back to .config below HOME,
  // the path that userEntry() spells out. XDG_CONFIG_DIRS names one temporary folder, which keeps
  // the machine's own autostart entries out of the result.
  [[nodiscard]] AutostartEntry entry() const {
    return AutostartEntry(directoriesOf(
        {{"HOME", (root.path() / "home").string()}, {"XDG_CONFIG_DIRS", system.string()}}));
  }
  [[nodiscard]] fs::path userEntry() const {
    return root.path() / "home" / ".config" / "autostart" / "quorvane.desktop";
  }

  // Declared before the next member, whose initializer calls root.path().
  TemporaryDirectory root;
  fs::path system = root.path() / "xdg";
};

// The home folder does not exist yet, so switching on has to make the whole path down to the
// autostart folder.
TEST_F(AutostartEntryOnDiskTest, OnWritesTheUsersEntryAndOffRemovesIt) {
  const auto on = entry().enable("/opt/quorvane/bin/quorvane");
  ASSERT_TRUE(on.succeeded) << on.message;
  EXPECT_EQ(on.message, "Quorvane starts with the desktop session: wrote " + userEntry().string());
  const std::string text = readFile(userEntry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Quorvane\n")) << text;
  // The newlines on both sides make this a match of the complete line, so extra arguments or
  // quotes would fail it.
  EXPECT_NE(text.find("\nExec=/opt/quorvane/bin/quorvane\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hidden="), std::string::npos);
  // Nothing under the ".new" name may stay beside the finished entry.
  EXPECT_FALSE(fs::exists(userEntry().string() + ".new"));

  const auto off = entry().disable();
  ASSERT_TRUE(off.succeeded) << off.message;
  EXPECT_EQ(off.message,
            "Quorvane no longer starts with the desktop session: removed " + userEntry().string());
  EXPECT_FALSE(fs::exists(userEntry()));

  // Switching off twice is no failure: the second call succeeds and its message says that nothing
  // was there.
  const auto again = entry().disable();
  EXPECT_TRUE(again.succeeded);
  EXPECT_EQ(again.message, "Quorvane does not start with the desktop session: there is no entry");
}

TEST_F(AutostartEntryOnDiskTest, OffHidesTheSystemsEntryAndOnShowsItAgain) {
  fs::create_directories(system / "autostart");
  testing::writeFile(system / "autostart" / "quorvane.desktop", "[Desktop Entry]\n");

  // The system's entry is not the user's to remove, so switching off writes a user entry with
  // Hidden=true that overrides it.
  const auto off = entry().disable();
  ASSERT_TRUE(off.succeeded) << off.message;
  EXPECT_NE(off.message.find((system / "autostart" / "quorvane.desktop").string() +
                             " is hidden by " + userEntry().string()),
            std::string::npos)
      << off.message;
  EXPECT_NE(readFile(userEntry()).find("\nHidden=true\n"), std::string::npos);

  // Switching on replaces the hiding entry; a Hidden line left in it would keep autostart off.
  ASSERT_TRUE(entry().enable("/usr/bin/quorvane").succeeded);
  EXPECT_EQ(readFile(userEntry()).find("Hidden="), std::string::npos);
}

TEST_F(AutostartEntryOnDiskTest, AnEntryThatCannotBeWrittenSaysWhy) {
  // A file where the folder should be: refused also to a user who may write anywhere.
  fs::create_directories(root.path() / "home" / ".config");
  testing::writeFile(root.path() / "home" / ".config" / "autostart", "");
  const auto on = entry().enable("/usr/bin/quorvane");
  EXPECT_FALSE(on.succeeded);
  // Only the start of the message is compared; what follows the path is left open.
  EXPECT_TRUE(on.message.starts_with("cannot make " +
                                     (root.path() / "home" / ".config" / "autostart").string()))
      << on.message;
}

}  // namespace
}  // namespace quorvane
