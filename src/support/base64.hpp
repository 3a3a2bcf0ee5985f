#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base64 {

// Bytes as text: the settings file stores the defaults store's data values so, and the
// terminal's `defaults` command shows and reads them so.

using Bytes = std::vector<std::uint8_t>;

/// Standard alphabet with padding.
std::string encode(const Bytes& data);
/// Empty when the text is not canonical padded base64.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quorvane::base64
