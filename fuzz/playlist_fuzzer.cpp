// M3U playlists as the play command and the file dialog take them. The input is the
// playlist's text.
//
// Invariants: an entry is one line, not blank at either end and not a comment; the path it
// names is the line itself, or the local file its url names, and never holds a NUL (no file
// name can); the entries written out again, one per line, read as the same entries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/file_url.hpp"
#include "support/m3u_playlist.hpp"

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = M3uPlaylist::entries(text);

  std::string written;
  for (const auto& entry : entries) {
    const std::string_view line = entry.text;
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, entry.text);
    FUZZ_CHECK(line.front() != '#', entry.text);
    FUZZ_CHECK(std::string_view(" \t\xEF\xBB\xBF").find(line.front()) == std::string_view::npos,
               entry.text);
    FUZZ_CHECK(std::string_view(" \t\r").find(line.back()) == std::string_view::npos, entry.text);
    if (line.find("://") != std::string_view::npos) {
      FUZZ_CHECK(entry.path == localPathOfUrl(line), entry.text);
    } else if (line.find('\0') == std::string_view::npos) {
      FUZZ_CHECK(entry.path == entry.text, entry.text);
    }
    if (entry.path) {
      FUZZ_CHECK(entry.path->find('\0') == std::string::npos, entry.text);
    }
    written += entry.text + "\n";
  }
  FUZZ_CHECK(M3uPlaylist::entries(written) == entries, written);
  return 0;
}
