// The manual page and the shell completions name every command and option the program's
// help shows, so that they cannot drift apart; the manual page renders without warnings.
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/command_line.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

// Ends in a slash, so a file name is appended to it directly; being built from the source
// directory, it does not depend on where the test is run.
const std::string kPackaging = std::string(QUORVANE_SOURCE_DIR) + "/packaging/";

// Runs the command line in this process. A failure is recorded with the error text but does not
// stop the caller, which then goes on with whatever was printed.
std::string help(std::vector<std::string_view> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runCommandLine(arguments, out, err), kExitSuccess) << err.str();
  return out.str();
}

/// The options a help text shows: words starting with "-" after a blank or a bracket.
std::set<std::string> optionsIn(const std::string& text) {
  // Group 1 takes the line start or separator and group 2 the option, so "[--since" gives
  // "--since", while the dash inside a word such as "read-only" gives nothing.
  static const std::regex kOption(R"((^|[\s\[|(])(--?[A-Za-z][A-Za-z-]*))");
  std::set<std::string> options;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), kOption);
       match != std::sregex_iterator(); ++match) {
    options.insert((*match)[2]);
  }
  return options;
}

/// The first words of the lines under "Commands" in a help text.
std::set<std::string> commandsIn(const std::string& text) {
  std::set<std::string> commands;
  std::istringstream lines(text);
  bool inCommands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Commands")) {
      inCommands = true;
    } else if (line.empty()) {
      // A blank line closes the section, so indented lines further down are not taken for
      // commands.
      inCommands = false;
    } else if (inCommands && line.starts_with("  ") && line[2] != ' ') {
      // Exactly two blanks of indent mark a name; deeper lines continue a description. In "  play
      // FILE" the next blank is at 6, so 4 characters from 2 give "play". Without a blank the
      // length runs past the end and the rest of the line is taken.
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

/// Every word a user may type that the help texts show: the options and commands of the
/// program, and the verbs and options of each command.
std::set<std::string> wordsOfTheHelp() {
  const std::string program = help({"--help"});
  std::set<std::string> words = optionsIn(program);
  const std::set<std::string> commands = commandsIn(program);
  // Pins what the parser finds: a changed heading or indent would otherwise leave nothing to
  // check. A new command has to be added here too.
  EXPECT_EQ(commands, (std::set<std::string>{"play", "status", "doctor", "set", "cache", "defaults",
                                             "history"}));
  for (const auto& command : commands) {
    const std::string text = help({command, "--help"});
    words.insert(command);
    words.merge(optionsIn(text));
    // A command whose help has no "Commands" section yields no verbs, and the loop does nothing.
    for (const auto& verb : commandsIn(text)) {
      words.insert(verb);
      words.merge(optionsIn(help({command, verb, "--help"})));
    }
  }
  return words;
}

/// The manual page's text with the roff escapes for dashes and fonts taken out.
std::string manualText() {
  std::string text = testing::readFile(kPackaging + "quorvane.1");
  // "\fB\-\-speed\fR" becomes "\-\-speed" here and "--speed" below. A "B" left before the dashes
  // would count as part of the word in containsWord.
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

bool containsWord(const std::string& text, const std::string& word) {
  // Dashes count as word characters, so "-data" is not found inside "--data". Only dashes are
  // escaped; a word with other regex characters would be read as a pattern.
  const std::regex whole("(^|[^A-Za-z0-9-])" + std::regex_replace(word, std::regex("-"), "\\-") +
                         "($|[^A-Za-z0-9-])");
  return std::regex_search(text, whole);
}

TEST(PackagingTest, TheManualAndTheCompletionsNameEveryCommandAndOption) {
  const std::set<std::string> words = wordsOfTheHelp();
  // The help shows more than the program's own options: the commands' too.
  for (const char* expected :
       {"--platform", "--autostart", "-V", "list", "forget", "write", "delete", "-bool", "-data",
        "--speed", "--since", "--summary", "--json"}) {
    // Samples from the nested help texts: a word the parser missed would never be looked for in
    // the documents.
    EXPECT_TRUE(words.contains(expected)) << expected;
  }
  const struct {
    const char* name;
    std::string text;
  } documents[] = {
      {"manual page", manualText()},
      {"bash completion", testing::readFile(kPackaging + "quorvane.bash")},
      {"zsh completion", testing::readFile(kPackaging + "_quorvane")},
  };
  for (const auto& document : documents) {
    // An empty document ends the test with one failure instead of one for every word.
    ASSERT_FALSE(document.text.empty()) << document.name;
    for (const auto& word : words) {
      EXPECT_TRUE(containsWord(document.text, word)) << document.name << " lacks " << word;
    }
  }
}

TEST(PackagingTest, TheManualPageRendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "groff is not installed";
  }
  // -z drops the rendered page and -ww turns on all warnings; with standard error sent to the
  // pipe, what is read is diagnostics.
  const std::string command = "groff -man -ww -z -Tutf8 '" + kPackaging + "quorvane.1' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[512];
  while (const std::size_t read = fread(buffer, 1, sizeof buffer, pipe)) {
    warnings.append(buffer, read);
  }
  const int status = pclose(pipe);
  // The exit code means something only after a normal exit, hence the order. groff can warn and
  // still exit with 0, so the output is checked as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(warnings, "");
}

TEST(PackagingTest, TheBashCompletionOffersWhatFollows) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "bash is not installed";
  }
  // The last word is the one being completed, '' being an empty one. The values can depend on the
  // command: --platform offers sim before a command but not after play.
  const struct {
    std::string words;
    std::string offered;
  } cases[] = {
      {"quorvane ca", "cache"},
      {"quorvane cache ''", "list get forget --help -h"},
      {"quorvane defaults write gap", "gapDurationMs"},
      {"quorvane defaults write gapDurationMs -", "-bool -int -float -string -data --help -h"},
      {"quorvane --platform ''", "auto linux sim"},
      {"quorvane --autostart ''", "on off"},
      {"quorvane set 96000 ''", "16 24 32 0 --help -h"},
      {"quorvane play --s", "--speed"},
      {"quorvane play --p", "--platform"},
      {"quorvane play --platform ''", "auto linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // COMP_CWORD is the index of the last word: "quorvane cache ''" has three words, so it is 2.
    // The [*] joins the replies with blanks into one line.
    const std::string script = "source '" + kPackaging + "quorvane.bash'; COMP_WORDS=(" + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quorvane; "
                               "echo \"${COMPREPLY[*]}\"";
    testing::TemporaryDirectory directory;
    // A script file spares the quotes in the words a second round of shell parsing.
    testing::writeFile(directory.path() / "complete.sh", script);
    const std::string command = "bash '" + (directory.path() / "complete.sh").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string offered;
    char buffer[512];
    while (const std::size_t read = fread(buffer, 1, sizeof buffer, pipe)) {
      offered.append(buffer, read);
    }
    pclose(pipe);
    // The whole line is compared, so the order of the offers counts and an extra one fails; echo
    // adds the newline.
    EXPECT_EQ(offered, c.offered + "\n");
  }
}

}  // namespace
}  // namespace quorvane
