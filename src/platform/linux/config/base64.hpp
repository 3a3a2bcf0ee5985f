#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults_store.hpp"

namespace quorvane::base64 {

/// Standard alphabet with padding.
std::string encode(const Data& data);
/// Empty when the text is not canonical padded base64.
std::optional<Data> decode(std::string_view text);

}  // namespace quorvane::base64
