/*
 * Converts between a track's format and the fields of its document. Reading is strict about the
 * rate and depth, which must be there and plausible together, and lenient about the date and
 * count, which fall back to defaults.
 */
#include "core/formats/track_format.hpp"

#include "core/formats/plausible_format.hpp"

namespace quorvane {

std::optional<TrackFormat> TrackFormat::fromFields(const DocumentFields& fields,
                                                   std::chrono::system_clock::time_point now) {
  // Gives null for a missing field, so that missing and mistyped values take the same path below.
  // The pointer refers into `fields`, not to a copy.
  auto field = [&fields](const char* name) -> const DocumentValue* {
    auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
  };
  TrackFormat format;
  const DocumentValue* rate = field("sampleRate");
  if (const auto* asDouble = rate ? std::get_if<double>(rate) : nullptr) {
    format.sampleRate = *asDouble;
  } else if (const auto* asInteger = rate ? std::get_if<std::int64_t>(rate) : nullptr) {
    format.sampleRate = static_cast<double>(*asInteger);
  } else {
    return std::nullopt;
  }
  const DocumentValue* depth = field("bitDepth");
  const auto* depthValue = depth ? std::get_if<std::int64_t>(depth) : nullptr;
  // Checks the rate from either branch above; an integer too large for a double to hold exactly is
  // far over the bound and refused here.
  if (depthValue == nullptr || !isPlausibleFormat(format.sampleRate, *depthValue)) {
    return std::nullopt;
  }
  format.bitDepth = *depthValue;
  const DocumentValue* updatedAt = field("updatedAt");
  const auto* date = updatedAt ? std::get_if<DocumentTimestamp>(updatedAt) : nullptr;
  format.updatedAt = date ? *date : now;
  const DocumentValue* count = field("reportCount");
  const auto* countValue = count ? std::get_if<std::int64_t>(count) : nullptr;
  format.reportCount = countValue ? *countValue : 1;
  return format;
}

DocumentFields TrackFormat::toFields() const {
  return {{"sampleRate", sampleRate},
          {"bitDepth", bitDepth},
          {"updatedAt", updatedAt},
          {"reportCount", reportCount}};
}

}  // namespace quorvane
