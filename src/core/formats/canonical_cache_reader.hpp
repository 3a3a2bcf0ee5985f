#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane {

/// A fast reader of the stored format cache in the exact form the cache writes it: no
/// whitespace, members {"sampleRate":…,"bitDepth":…,"learnedAt":…} in that order, numbers
/// in their shortest form, keys without escapes. That is every value this program has
/// saved, and reading it needs no JSON document in memory. Anything else (a peer's or a
/// hand's edit, a damaged value) is not read here; the caller then reads it with a general
/// JSON parser, which gives the same entries for the values read here.
class CanonicalCacheReader {
 public:
  struct Member {
    /// The key, unescaped (a canonical key has no escapes), pointing into the text.
    std::string_view key;
    double sampleRate = 0;
    std::int64_t bitDepth = 0;
    /// Seconds since 2001-01-01 00:00:00 UTC.
    double learnedAt = 0;
    /// The member as written, "key":{…}: what the cache writes again for it.
    std::string_view text;
  };

  /// The members of `text` in order (a key that appears twice appears so here too), or none
  /// when `text` is not wholly in the canonical form.
  static std::optional<std::vector<Member>> read(std::string_view text);
};

}  // namespace quorvane
