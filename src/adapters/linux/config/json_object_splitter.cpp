/*
 * Cuts the text of a JSON object into key and value slices in a single forward pass. `split()`
 * drives a `Scanner`, whose position moves past each key, separator and value in turn; the first
 * step that fails ends the split with no result. Nothing is copied: the slices point into the
 * caller's text, which must outlive them.
 */
#include "adapters/linux/config/json_object_splitter.hpp"

#include <cstddef>

namespace quorvane {
namespace {

class Scanner {
 public:
  Scanner(std::string_view text, int maxNesting) : text_(text), maxNesting_(maxNesting) {}

  [[nodiscard]] bool atEnd() const { return at_ == text_.size(); }

  void skipWhitespace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool consume(char expected) {
    skipWhitespace();
    if (at_ < text_.size() && text_[at_] == expected) {
      ++at_;
      return true;
    }
    return false;
  }

  /// A string literal, quotes included; its escapes are skipped, not checked.
  std::optional<std::string_view> string() {
    skipWhitespace();
    const std::size_t start = at_;
    if (!skipString()) {
      return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

  /// A value: a string, an array or object up to its matching bracket, or a literal up to
  /// the next separator.
  std::optional<std::string_view> value() {
    skipWhitespace();
    const std::size_t start = at_;
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    const char first = text_[at_];
    const bool complete = first == '"'                   ? skipString()
                          : first == '{' || first == '[' ? skipNested()
                                                         : skipLiteral();
    if (!complete) {
      return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

 private:
  bool skipString() {
    if (at_ >= text_.size() || text_[at_] != '"') {
      return false;
    }
    // The quote that ends it is the first one after an even run of backslashes.
    for (std::size_t from = at_ + 1;;) {
      const std::size_t quote = text_.find('"', from);
      if (quote == std::string_view::npos) {
        return false;
      }
      std::size_t backslashes = 0;
      // Needs no bounds check: the opening quote is not a backslash and stops the count.
      while (text_[quote - 1 - backslashes] == '\\') {
        ++backslashes;
      }
      if (backslashes % 2 == 0) {
        at_ = quote + 1;
        return true;
      }
      from = quote + 1;
    }
  }

  /// An array or object, a member's value: its outermost bracket is the second level.
  bool skipNested() {
    int depth = 0;
    for (;;) {
      if (at_ >= text_.size()) {
        return false;
      }
      const char c = text_[at_];
      // Strings are skipped whole, so brackets inside them do not change the depth.
      if (c == '"') {
        if (!skipString()) {
          return false;
        }
        continue;
      }
      // Bracket kinds are not compared; that is left to the value's parser.
      if (c == '{' || c == '[') {
        // The added 1 is the enclosing object. With `maxNesting` 2, `[1]` passes (1 + 1) and
        // `[[1]]` is refused (2 + 1).
        if (++depth + 1 > maxNesting_) {
          return false;
        }
      } else if ((c == '}' || c == ']') && --depth == 0) {
        ++at_;
        return true;
      }
      ++at_;
    }
  }

  bool skipLiteral() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ' &&
           text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
      ++at_;
    }
    // False when no character was taken, as in `{"a":,}`, so a missing value is not returned as an
    // empty one.
    return at_ > start;
  }

  std::string_view text_;
  int maxNesting_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<JsonObjectSplitter::Member>> JsonObjectSplitter::split(
    std::string_view text, int maxNesting) {
  Scanner scanner(text, maxNesting);
  if (maxNesting < 1 || !scanner.consume('{')) {
    return std::nullopt;
  }
  std::vector<Member> members;
  if (!scanner.consume('}')) {
    // A comma must be followed by another key, so `{"a":1,}` fails in `string()`.
    do {
      const auto key = scanner.string();
      if (!key || !scanner.consume(':')) {
        return std::nullopt;
      }
      const auto value = scanner.value();
      if (!value) {
        return std::nullopt;
      }
      members.push_back({*key, *value});
    } while (scanner.consume(','));
    if (!scanner.consume('}')) {
      return std::nullopt;
    }
  }
  // Only whitespace may follow the closing brace; anything more means the text is not one object.
  scanner.skipWhitespace();
  if (!scanner.atEnd()) {
    return std::nullopt;
  }
  return members;
}

}  // namespace quorvane
