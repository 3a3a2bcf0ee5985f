#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// Splits UTF-8 text into the characters a reader sees: a base code point with the
/// combining marks, variation selectors and emoji modifiers that follow it, emoji joined by
/// zero-width joiners, and flags made of two regional indicators. Bytes that are no valid
/// UTF-8 count as one character each.
std::vector<std::string> splitGraphemeClusters(std::string_view text);

}  // namespace quorvane
