#pragma once

#include <cstdint>

namespace quorvane {

enum class FormatQuality { same, higher, lower };

/// How a format compares with a known one: the same when the rates are exactly equal and
/// the depths too; higher with a greater rate, or an equal rate and a greater depth; lower
/// otherwise (a lower rate wins nothing by more bits).
constexpr FormatQuality compareQuality(double sampleRate, std::int64_t bitDepth, double knownRate,
                                       std::int64_t knownDepth) {
  if (sampleRate == knownRate && bitDepth == knownDepth) {
    return FormatQuality::same;
  }
  if (sampleRate > knownRate || (sampleRate == knownRate && bitDepth > knownDepth)) {
    return FormatQuality::higher;
  }
  return FormatQuality::lower;
}

}  // namespace quorvane
