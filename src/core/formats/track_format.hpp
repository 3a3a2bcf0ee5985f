#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ports/document_database.hpp"

namespace quorvane {

/// A track's format as the shared database keeps it, one document per track key.
struct TrackFormat {
  double sampleRate = 0;
  std::int64_t bitDepth = 0;
  std::chrono::system_clock::time_point updatedAt;
  std::int64_t reportCount = 1;

  /// The format of a stored document, or nothing when it is unreadable: "sampleRate" must
  /// be a number (an integer written by another client counts) and "bitDepth" an integer,
  /// together a plausible format (not NaN or infinite, see isPlausibleFormat). A missing or
  /// mistyped "updatedAt" reads as `now`, a missing or mistyped "reportCount" as 1.
  static std::optional<TrackFormat> fromFields(const DocumentFields& fields,
                                               std::chrono::system_clock::time_point now);

  /// The whole document: "sampleRate" as a double, "bitDepth" and "reportCount" as
  /// integers, "updatedAt" as a timestamp.
  [[nodiscard]] DocumentFields toFields() const;
};

}  // namespace quorvane
