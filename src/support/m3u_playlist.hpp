#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// The text of an M3U playlist (`.m3u`, `.m3u8`), read.
struct M3uPlaylist {
  /// A line that names something to play.
  struct Entry {
    /// The line without the blanks around it.
    std::string text;
    /// The local file it names: a `file://` url decoded, or the text as it is; none for any
    /// other url (see localPathOfUrl), and for text with a NUL, which no file name holds.
    std::optional<std::string> path;
    bool operator==(const Entry&) const = default;
  };

  /// The entries of `text`, one per line in order. Lines end at a line feed; spaces, tabs
  /// and carriage returns at the end are trimmed, spaces, tabs and a UTF-8 byte-order mark
  /// at the start; what is then empty or begins with '#' (comments, #EXTINF) is skipped.
  static std::vector<Entry> entries(std::string_view text);
};

}  // namespace quorvane
