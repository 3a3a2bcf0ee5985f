#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane {

/// The positions of `keys` in their byte-wise order (equal keys in any order). Sorting keys
/// that share a long prefix (track keys do) compares mostly that prefix; this compares eight
/// bytes past the prefix all share as one integer first, and the keys themselves only where
/// those bytes are equal.
std::vector<std::uint32_t> orderOfKeys(const std::vector<std::string_view>& keys);

}  // namespace quorvane
