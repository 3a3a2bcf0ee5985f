/*
 * Reads a stored cache value in one forward pass and gives up at the first departure from the one
 * accepted spelling. Cursor holds the position and recognises single tokens, readMember chains
 * those into one entry, and read loops over the entries between the outer braces. Any entry that
 * fails makes the whole answer none, so a caller never gets part of a value. Keys and member texts
 * are views into the caller's text, which must outlive them.
 */
#include "core/formats/canonical_cache_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace quorvane {
namespace {

/// The length of the UTF-8 sequence that starts `text` (at a byte of 0x80 or above), or 0
/// when it is not well-formed: no overlong forms, surrogates or code points past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text) {
  // An index past the end gives 0, which is no continuation byte, so a sequence cut short by the
  // end of the text fails the range checks below.
  const auto byte = [&text](std::size_t index) {
    return index < text.size() ? static_cast<unsigned char>(text[index]) : 0U;
  };
  const auto continuation = [&byte](std::size_t index) { return (byte(index) & 0xC0U) == 0x80U; };
  const unsigned lead = byte(0);
  const unsigned second = byte(1);
  // Leads 0xC0 and 0xC1 are left out because they could only spell code points below 0x80; they
  // and stray continuation bytes end at the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would be a
    // surrogate, as ED A0 80 is U+D800.
    const bool secondInRange = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                               : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                              : continuation(1);
    return secondInRange && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // the last code point, as F4 90 80 80 is U+110000.
    const bool secondInRange = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                               : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                              : continuation(1);
    return secondInRange && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// A failed literal leaves the position where it was, so another one can be tried there; after
// other failures the position may be inside a token and reading must stop.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  [[nodiscard]] std::size_t offset() const { return at_; }
  [[nodiscard]] bool atEnd() const { return at_ == text_.size(); }

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  /// A quoted string without escapes or control characters, in well-formed UTF-8.
  std::optional<std::string_view> plainString() {
    if (!literal("\"")) {
      return std::nullopt;
    }
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        // The view's length uses the position before the increment, so the closing quote is left
        // out of the view but stepped over.
        return text_.substr(start, at_++ - start);
      }
      if (byte < 0x20 || byte == '\\') {
        return std::nullopt;
      }
      if (byte < 0x80) {
        ++at_;
        continue;
      }
      const std::size_t length = utf8SequenceLength(text_.substr(at_));
      if (length == 0) {
        return std::nullopt;
      }
      at_ += length;
    }
    return std::nullopt;
  }

  /// A finite number written exactly as std::to_chars writes it in its shortest form.
  std::optional<double> shortestNumber() {
    const std::string_view written = numberText();
    double value = 0;
    const auto parsed = std::from_chars(written.data(), written.data() + written.size(), value);
    // Where the parse stopped is not checked here: the comparison below catches it, since "44100+"
    // parses as 44100 and is written back without the plus sign.
    if (written.empty() || parsed.ec != std::errc() || !std::isfinite(value)) {
      return std::nullopt;
    }
    // Writing the value back refuses other spellings of the same number: "44100.0" comes back as
    // "44100". The buffer has room to spare, a double's shortest form taking at most 24
    // characters.
    std::array<char, 32> shortest{};
    const auto formatted = std::to_chars(shortest.begin(), shortest.end(), value);
    if (std::string_view(shortest.data(), formatted.ptr - shortest.data()) != written) {
      return std::nullopt;
    }
    return value;
  }

  /// A whole number of decimal digits without leading zeros.
  std::optional<std::int64_t> wholeNumber() {
    const std::string_view written = numberText();
    std::int64_t value = 0;
    const auto parsed = std::from_chars(written.data(), written.data() + written.size(), value);
    // std::from_chars would accept "-16" and "016", so signs and leading zeros are refused here;
    // the end check below refuses "16.0", where parsing stops at the point.
    const bool canonical = !written.empty() && written.front() != '-' &&
                           (written.front() != '0' || written.size() == 1);
    if (!canonical || parsed.ec != std::errc() || parsed.ptr != written.data() + written.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  /// The characters that can make up a JSON number, from here on.
  std::string_view numberText() {
    const std::size_t start = at_;
    // Only the characters are checked, not their order: "1-2" is taken whole and left for the
    // callers to refuse.
    while (at_ < text_.size() &&
           std::string_view("0123456789+-.eE").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<CanonicalCacheReader::Member> readMember(Cursor& cursor, std::string_view text) {
  // Taken before the key, so that the member's text runs from its opening quote to its closing
  // brace.
  const std::size_t start = cursor.offset();
  const auto key = cursor.plainString();
  if (!key || !cursor.literal(R"(:{"sampleRate":)")) {
    return std::nullopt;
  }
  const auto sampleRate = cursor.shortestNumber();
  if (!sampleRate || !cursor.literal(R"(,"bitDepth":)")) {
    return std::nullopt;
  }
  const auto bitDepth = cursor.wholeNumber();
  if (!bitDepth || !cursor.literal(R"(,"learnedAt":)")) {
    return std::nullopt;
  }
  const auto learnedAt = cursor.shortestNumber();
  if (!learnedAt || !cursor.literal("}")) {
    return std::nullopt;
  }
  return CanonicalCacheReader::Member{*key, *sampleRate, *bitDepth, *learnedAt,
                                      text.substr(start, cursor.offset() - start)};
}

}  // namespace

std::optional<std::vector<CanonicalCacheReader::Member>> CanonicalCacheReader::read(
    std::string_view text) {
  Cursor cursor(text);
  if (!cursor.literal("{")) {
    return std::nullopt;
  }
  std::vector<Member> members;
  // About a hundred bytes a member: one allocation for most values.
  members.reserve(text.size() / 96 + 1);
  // "{}" is complete at this point and gives an empty list, not none. Otherwise each comma must be
  // followed by a member, so a trailing comma is refused.
  if (!cursor.literal("}")) {
    do {
      auto member = readMember(cursor, text);
      if (!member) {
        return std::nullopt;
      }
      members.push_back(*member);
    } while (cursor.literal(","));
    if (!cursor.literal("}")) {
      return std::nullopt;
    }
  }
  // Even a newline after the closing brace makes the value non-canonical.
  if (!cursor.atEnd()) {
    return std::nullopt;
  }
  return members;
}

}  // namespace quorvane
