#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane {

/// One piece of a version as a whole signed decimal number: an optional "+" or "-", then
/// ASCII digits only, all of it. Empty for anything else, and for a value beyond 64 bits.
std::optional<std::int64_t> versionNumber(std::string_view piece);

/// The numbers of a dotted version, in order. Empty pieces and pieces that are no number
/// are left out: "1.10.0" gives 1, 10, 0; "2.0-beta" gives 2; "1..3" gives 1, 3.
std::vector<std::int64_t> versionNumbers(std::string_view version);

/// Whether `latest` is a later version than `current`: the numbers are compared position by
/// position, a missing one counting as 0, and the first that differs decides. So 1.2.10 is
/// newer than 1.2.9, 1.10.0 newer than 1.9, and 1.3 the same as 1.3.0.
bool isNewer(std::string_view latest, std::string_view current);

}  // namespace quorvane
