#pragma once

#include <string>
#include <string_view>

namespace quorvane::url_encoding {

/// Percent-encodes every byte except the unreserved characters (A-Z a-z 0-9 - . _ ~), so the
/// result is safe as one path segment or one query value: "/", "?", "%", "|", spaces and
/// every byte of a multi-byte UTF-8 character are encoded.
std::string percentEncode(std::string_view text);

}  // namespace quorvane::url_encoding
