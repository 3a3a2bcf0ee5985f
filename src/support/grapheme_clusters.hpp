#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// Splits UTF-8 text into the characters a reader sees: the extended grapheme clusters of
/// Unicode Standard Annex #29 (a letter with its marks, a Hangul syllable from its jamo, an
/// emoji sequence, a flag, CR LF). Every byte that is not part of well-formed UTF-8 (a stray
/// continuation byte, a lead byte whose sequence is broken or cut short by the end, an
/// overlong form, an encoded surrogate, a value above U+10FFFF) is a character of its own
/// that nothing joins.
///
/// Belongs to the status item's vocabulary: the core counts a title's characters this way, and a
/// status item that measures text by its characters counts the same ones.
std::vector<std::string> splitGraphemeClusters(std::string_view text);

}  // namespace quorvane
