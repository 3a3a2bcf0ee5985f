/*
 * Checks the shape of an address by cutting it down from the left, without looking up the host.
 * Spaces and control bytes are refused first, then the scheme is split off and tested, then the
 * part before the path is isolated and a user prefix removed. What is left must pass as a host
 * with an optional port.
 */
#include "core/update/web_address.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvane {
namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isSchemeCharacter(char c) {
  return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

bool isSpaceOrControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would count as controls without this
  // cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

bool isAllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isDigit);
}

/// "host" or "host:port" after any "user@": the host must not be empty, the port is digits.
bool isValidHostAndPort(std::string_view hostAndPort) {
  std::string_view port;
  if (hostAndPort.starts_with('[')) {
    const std::size_t close = hostAndPort.find(']');
    // A "]" at index 1 means empty brackets, "[]".
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    port = hostAndPort.substr(close + 1);
  } else {
    const std::size_t colon = hostAndPort.find(':');
    const std::string_view host = hostAndPort.substr(0, colon);
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos) {
      return false;
    }
    // The port keeps its colon, "host:80" leaving ":80", so that both branches share the test
    // below. There "[::1]x" fails because its remainder does not start with a colon.
    port = colon == std::string_view::npos ? std::string_view{} : hostAndPort.substr(colon);
  }
  return port.empty() || (port.front() == ':' && isAllDigits(port.substr(1)));
}

}  // namespace

bool isValidWebAddress(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), isSpaceOrControl)) {
    return false;
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return false;
  }
  const std::string_view scheme = text.substr(0, separator);
  if (!isLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) {
    return false;
  }
  std::string_view authority = text.substr(separator + 3);
  // The path is cut off before the search for "@", so an "@" in the path is not taken for a user
  // prefix: "me@host:80/x@y" becomes "me@host:80", then "host:80".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return isValidHostAndPort(authority);
}

}  // namespace quorvane
