/*
 * Checks how facts about a process are read, first from literal text and then from directories.
 * The two parsers run through tables of cases, where SCOPED_TRACE names the text that failed. The
 * reader gets a made-up proc tree, then the real one for the test's own process. In the expected
 * values the third field stays empty after a stat line, which says nothing of a sandbox.
 */
#include "support/process_facts.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

TEST(ProcessFactsTest, ReadsTheNameAndTheParentOfAStatLine) {
  // The parent is the number after the state letter, so "S 4000" gives 4000. Zero is a valid
  // parent, as process 1 has it, but "-4" or "4x" makes the whole line fail.
  const struct {
    const char* stat = nullptr;
    std::optional<ProcessFacts> facts;
  } cases[] = {
      {"4242 (mpv) S 4000 4242 4000 0 -1 4194560", ProcessFacts{"mpv", 4000, ""}},
      // A name may hold spaces and brackets of its own: the last ')' ends it.
      {"77 (Web Content) R 12 77", ProcessFacts{"Web Content", 12, ""}},
      {"78 (a) b) (c) S 1 78", ProcessFacts{"a) b) (c", 1, ""}},
      {"1 (systemd) S 0 1", ProcessFacts{"systemd", 0, ""}},
      {"", std::nullopt},
      {"12 mpv S 3", std::nullopt},
      {"12 (mpv) S", std::nullopt},
      {"12 (mpv) S -4", std::nullopt},
      {"12 (mpv) S 4x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(parseProcessStat(c.stat), c.facts);
  }
}

// Only a name inside [Application] counts, wherever that section stands; blanks around key and
// value are dropped.
TEST(ProcessFactsTest, FindsTheApplicationOfAFlatpakInfo) {
  const struct {
    const char* info;
    const char* app;
  } cases[] = {
      {"[Application]\nname=org.example.Player\nruntime=runtime/x\n", "org.example.Player"},
      {"[Instance]\nname=other\n[Application]\n name = com.example.Browser \n",
       "com.example.Browser"},
      {"[Runtime]\nname=org.freedesktop.Platform\n", ""},
      {"[Application]\nruntime=x\n[Instance]\nname=not-this\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(flatpakAppOf(c.info), c.app);
  }
}

TEST(ProcessFactsTest, ReadsAProcessWithItsSandboxOrWithout) {
  const testing::TemporaryDirectory proc;
  std::filesystem::create_directories(proc.path() / "7" / "root");
  std::ofstream(proc.path() / "7" / "stat") << "7 (player) S 3 7";
  std::ofstream(proc.path() / "7" / "root" / ".flatpak-info")
      << "[Application]\nname=org.example.Player\n";
  // No root directory here: a missing .flatpak-info means an empty application, not a failed read.
  std::filesystem::create_directories(proc.path() / "8");
  std::ofstream(proc.path() / "8" / "stat") << "8 (mpv) S 1 8";

  EXPECT_EQ(readProcessFacts(7, proc.path()), (ProcessFacts{"player", 3, "org.example.Player"}));
  EXPECT_EQ(readProcessFacts(8, proc.path()), (ProcessFacts{"mpv", 1, ""}));
  EXPECT_EQ(readProcessFacts(9, proc.path()), std::nullopt);  // gone
  EXPECT_EQ(readProcessFacts(0, proc.path()), std::nullopt);

  const auto self = readProcessFacts(getpid());  // the system's own
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, getppid());
}

}  // namespace
}  // namespace quorvane
