#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// `text` with its %XX escapes decoded; none when one is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

/// The local path a `file://` url names (`file:///a%20b`, `file://localhost/a`), decoded;
/// none for another scheme, another host, or a malformed escape or NUL.
std::optional<std::string> localPathOfUrl(std::string_view url);

}  // namespace quorvane
