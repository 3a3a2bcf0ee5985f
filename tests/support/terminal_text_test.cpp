/*
 * Pins down how text is made printable for a terminal without letting it control that terminal.
 * Readable UTF-8 passes unchanged, while control characters and malformed bytes come out as
 * visible escapes. The JSON variant has to leave the document parseable, so it uses another escape
 * form.
 */
#include "support/terminal_text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TerminalTextTest, ShowsControlCharactersAndBrokenBytesEscaped) {
  const struct {
    const char* name;
    // A std::string with an explicit length can carry the NUL row past its zero byte.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "Étude in C \u266F \U0001F3B5", "Étude in C \u266F \U0001F3B5"},
      {"a clipboard write", "Song\x1B]52;c;ZWNobyBoaQ==\x07", "Song\\x1B]52;c;ZWNobyBoaQ==\\x07"},
      {"a window title", "\x1B]0;owned\x1B\\", "\\x1B]0;owned\\x1B\\"},
      {"a faked line", "Title\n[Cache] HIT \"x\"", "Title\\x0A[Cache] HIT \"x\""},
      {"a carriage return and a tab", "a\rb\tc", "a\\x0Db\\x09c"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"an 8-bit CSI as UTF-8", "a\u009B31mred", "a\\u009B31mred"},
      {"the first and last C1", "\u0080\u009F\u00A0", "\\u0080\\u009F\u00A0"},
      {"a lone 8-bit CSI byte",
       "a\x9B"
       "31m",
       "a\\x9B31m"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a cut sequence", "ab\xE2\x99", "ab\\xE2\\x99"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a NUL inside", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalSafe(c.text), c.shown) << c.name;
  }
}

// JSON keeps its meaning: the escapes it gains are JSON's own.
TEST(TerminalTextTest, JsonGainsJsonEscapesOnly) {
  EXPECT_EQ(terminalSafeJson(R"({"title":"a\u001b]52;x)"
                             "\x7F"
                             "\u009B"
                             R"(é"})"),
            R"({"title":"a\u001b]52;x\u007F\u009Bé"})");
}

}  // namespace
}  // namespace quorvane
