/*
 * Builds the one error whose printed form needs decimalText(), and reads payloads back by type: an
 * accessor asked for a payload the error does not hold answers an empty string or 0 instead of
 * throwing.
 */
#include "core/playback/playback_error.hpp"

#include "core/formats/decimal_text.hpp"

namespace quorvane {

PlaybackError PlaybackError::sampleRateNotSupported(double requested) {
  return {Case::sampleRateNotSupported,
          "sampleRateNotSupported(requested: " + decimalText(requested) + ")", requested};
}

std::string PlaybackError::text() const {
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? *text : std::string();
}

double PlaybackError::requested() const {
  const auto* requested = std::get_if<double>(&payload_);
  return requested != nullptr ? *requested : 0;
}

std::int32_t PlaybackError::status() const {
  const auto* status = std::get_if<std::int32_t>(&payload_);
  return status != nullptr ? *status : 0;
}

}  // namespace quorvane
