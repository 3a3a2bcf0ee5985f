#pragma once

#include <string_view>

namespace quorvane {

/// Whether `text` is an absolute address with a host, "scheme://host..." as http and https
/// addresses are written: a scheme (a letter, then letters, digits, "+", "-" or "."), "://",
/// an optional "user@", a host that is not empty (a name, an IPv4 address or a bracketed
/// IPv6 one), an optional ":port" of digits, then any path, query and fragment. No space or
/// control character may appear anywhere. "/api/version" and "http:///x" are not addresses.
bool isValidWebAddress(std::string_view text);

}  // namespace quorvane
