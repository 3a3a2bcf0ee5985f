#pragma once

// Checks of the invariants a fuzz target holds its code to. A failed check prints what
// failed, where, and what was seen, then aborts: libFuzzer reports the abort as a crash and
// keeps the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line,
                                     const std::string& seen) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  if (!seen.empty()) {
    std::fprintf(stderr, "  seen: %s\n", seen.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

inline std::string seen() {
  return {};
}
/// `text` with control bytes and backslashes escaped, so that it prints whole on one line.
inline std::string seen(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace quorvane::fuzz

/// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, text): aborts when `condition` is false,
/// printing `text` (evaluated only then) beside it.
#define FUZZ_CHECK(condition, ...)                                        \
  do {                                                                    \
    if (!(condition)) {                                                   \
      ::quorvane::fuzz::checkFailed(#condition, __FILE__, __LINE__,       \
                                    ::quorvane::fuzz::seen(__VA_ARGS__)); \
    }                                                                     \
  } while (false)
