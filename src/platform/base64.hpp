#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults_store.hpp"

namespace quorvane::base64 {

// Data values of the defaults store as text: the settings file stores them so, and the
// terminal's `defaults` command shows and reads them so.

/// Standard alphabet with padding.
std::string encode(const Data& data);
/// Empty when the text is not canonical padded base64.
std::optional<Data> decode(std::string_view text);

}  // namespace quorvane::base64
