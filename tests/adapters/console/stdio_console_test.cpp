#include "adapters/console/stdio_console.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A console line carries a title from any bus client: it reaches the terminal escaped.
TEST(StdioConsoleTest, WritesEachLineWithItsControlCharactersEscaped) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  StdioConsole console(stream);
  console.line("[Cache] MISS \"Song\x1B]52;c;ZWNobyBoaQ==\x07\" [12]");
  console.line("plain \u00E9");
  std::rewind(stream);
  std::string written(256, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), stream));
  std::fclose(stream);
  EXPECT_EQ(written,
            "[Cache] MISS \"Song\\x1B]52;c;ZWNobyBoaQ==\\x07\" [12]\n"
            "plain \u00E9\n");
}

}  // namespace
}  // namespace quorvane
