/*
 * Takes one line at a time off the front of the text, trims it and tells urls from plain paths by
 * "://". Urls go through localPathOfUrl; one it refuses still becomes an entry, without a path.
 */
#include "support/m3u_playlist.hpp"

#include "support/file_url.hpp"

namespace quorvane {

std::vector<M3uPlaylist::Entry> M3uPlaylist::entries(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed takes all that is left, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    const auto start = line.find_first_not_of(" \t\xEF\xBB\xBF");  // also a UTF-8 mark
    if (start == std::string_view::npos || line[start] == '#') {
      continue;
    }
    line.remove_prefix(start);
    Entry entry{std::string(line), std::nullopt};
    if (line.find("://") != std::string_view::npos) {
      entry.path = localPathOfUrl(line);
    } else if (line.find('\0') == std::string_view::npos) {
      // A NUL would end the name where the system reads it, naming another file.
      entry.path = entry.text;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorvane
