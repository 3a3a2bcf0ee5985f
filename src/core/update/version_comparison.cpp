/*
 * Turns dotted version texts into lists of 64-bit numbers and orders two versions by them. isNewer
 * has versionNumbers cut each text at its dots, and versionNumber decides piece by piece what
 * counts as a number. Malformed text is no error here: it just contributes no numbers.
 */
#include "core/update/version_comparison.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>

namespace quorvane {
namespace {

bool startsWithDigit(std::string_view text) {
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

}  // namespace

std::optional<std::int64_t> versionNumber(std::string_view piece) {
  // from_chars takes a leading "-" but not a "+"; after either a digit must follow.
  std::string_view digits = piece;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (!startsWithDigit(digits)) {
    return std::nullopt;
  }
  // Only a "+" is cut off; a "-" stays so that from_chars yields a negative value. The digit test
  // above has already ruled out an empty piece, so front() is valid.
  const std::string_view text = piece.front() == '+' ? digits : piece;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: overflow sets the error, while "0-beta" parses as 0 and merely stops
  // short of the end.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A dropped piece leaves no gap: "1.x.3" gives 1, 3, so the 3 moves up to second place.
std::vector<std::int64_t> versionNumbers(std::string_view version) {
  std::vector<std::int64_t> numbers;
  while (!version.empty()) {
    const std::size_t dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    if (auto number = versionNumber(piece)) {
      numbers.push_back(*number);
    }
    if (dot == std::string_view::npos) {
      break;
    }
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

bool isNewer(std::string_view latest, std::string_view current) {
  const std::vector<std::int64_t> latestNumbers = versionNumbers(latest);
  const std::vector<std::int64_t> currentNumbers = versionNumbers(current);
  const std::size_t length = std::max(latestNumbers.size(), currentNumbers.size());
  for (std::size_t position = 0; position < length; ++position) {
    // For 1.3 against 1.3.0 the third place compares 0 with 0, so the loop runs out and the answer
    // is false.
    const std::int64_t later = position < latestNumbers.size() ? latestNumbers[position] : 0;
    const std::int64_t running = position < currentNumbers.size() ? currentNumbers[position] : 0;
    if (later != running) {
      return later > running;
    }
  }
  return false;
}

}  // namespace quorvane
