#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ports/document_database.hpp"

namespace quorvane::rfc3339 {

/// The instant in UTC with nine fraction digits: "2026-03-01T12:30:05.250000000Z".
std::string format(DocumentTimestamp timestamp);

/// Any RFC 3339 date-time: "Z" or a numeric offset, no fraction or one of 1 to 9 digits.
/// Empty when the text is malformed or the instant lies outside what a DocumentTimestamp
/// holds (about the years 1678 to 2261).
std::optional<DocumentTimestamp> parse(std::string_view text);

}  // namespace quorvane::rfc3339
