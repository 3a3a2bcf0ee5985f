#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane {

/// FNV-1a over `text` in 32 or 64 bits: a fixed hash, the same on every run and machine (what
/// is stored or shown under it stays valid).
template <typename Word>
constexpr Word fnv1a(std::string_view text) {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8,
                "FNV-1a is defined here for 32 and 64 bits");
  constexpr bool kWide = sizeof(Word) == 8;
  Word hash = kWide ? static_cast<Word>(14695981039346656037ULL) : static_cast<Word>(2166136261U);
  constexpr Word kPrime =
      kWide ? static_cast<Word>(1099511628211ULL) : static_cast<Word>(16777619U);
  for (const char c : text) {
    hash = static_cast<Word>((hash ^ static_cast<std::uint8_t>(c)) * kPrime);
  }
  return hash;
}

}  // namespace quorvane
