#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quorvane {

/// Finds the members of a JSON object's text without parsing their values, so that each can
/// be read on its own and a large one by a reader made for it. It follows the object's
/// structure only (strings, nesting, the separators between members); whether a key or a
/// value is valid JSON, a parser of that key or value says.
class JsonObjectSplitter {
 public:
  struct Member {
    /// The key as written, with its quotes.
    std::string_view key;
    /// The value as written, without the whitespace around it.
    std::string_view value;
  };

  /// The members of `text` in order, or none when it is not one object with members
  /// separated as JSON separates them, or when it nests deeper than `maxNesting` levels.
  static std::optional<std::vector<Member>> split(std::string_view text, int maxNesting);
};

}  // namespace quorvane
