/*
 * Makes random version 4 UUIDs from two 64-bit draws and writes their bytes in order as uppercase
 * hex text.
 */
#include "playback/uuid.hpp"

#include <random>
#include <string_view>

namespace quorvane {

Uuid Uuid::random() {
  // Each thread seeds its own generator on its first call, so no lock is needed.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  Uuid uuid;
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t bits = generator();
    for (std::size_t i = 0; i < 8; ++i) {
      uuid.bytes_[half * 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }
  uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0FU) | 0x40U);  // version 4
  // The top two bits become 10 and the low six stay random: 0xFF turns into 0xBF.
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3FU) | 0x80U);  // RFC 4122
  return uuid;
}

std::string Uuid::text() const {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Dashes before these bytes group the digits 8-4-4-4-12, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kDigits[bytes_[i] >> 4U];
    text += kDigits[bytes_[i] & 0x0FU];
  }
  return text;
}

}  // namespace quorvane
