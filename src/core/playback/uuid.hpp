#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvane {

/// A random (version 4) universally unique identifier.
class Uuid {
 public:
  /// A new identifier from libuuid, drawn from the system's random source.
  static Uuid random();

  /// Upper-case hexadecimal in five groups: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quorvane
