/*
 * Reads a playback state back out, as typed payloads and as one line of text. The accessors look
 * at the type the variant holds, not at the case, so they rely on the header's factories to pair
 * each case with its payload. description() adds the payload in parentheses to the case's name.
 */
#include "core/playback/playback_state.hpp"

#include "core/formats/decimal_text.hpp"

namespace quorvane {
namespace {

std::string_view nameOf(PlaybackState::Case stateCase) {
  switch (stateCase) {
    case PlaybackState::Case::preparingTrack:
      return "preparingTrack";
    case PlaybackState::Case::settingSampleRate:
      return "settingSampleRate";
    case PlaybackState::Case::waitingDelay:
      return "waitingDelay";
    case PlaybackState::Case::playing:
      return "playing";
    case PlaybackState::Case::paused:
      return "paused";
    case PlaybackState::Case::error:
      return "error";
    case PlaybackState::Case::idle:
      return "idle";
    case PlaybackState::Case::recovering:
      return "recovering";
  }
  // The switch has no default, so a compiler can warn about a case left out; this line serves a
  // value outside the enumeration.
  return "unknown";
}

// Another payload type gives nullopt, which keeps a held 0 distinct from none: remainingMs() is 0
// for waitingDelay(0) and none for playing.
template <typename T, typename Payload>
std::optional<T> payloadAs(const Payload& payload) {
  const auto* value = std::get_if<T>(&payload);
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

std::optional<std::string> PlaybackState::trackId() const {
  return payloadAs<std::string>(payload_);
}

std::optional<double> PlaybackState::targetRate() const {
  return payloadAs<double>(payload_);
}

std::optional<int> PlaybackState::remainingMs() const {
  return payloadAs<int>(payload_);
}

std::optional<PlaybackError> PlaybackState::playbackError() const {
  return payloadAs<PlaybackError>(payload_);
}

std::string PlaybackState::description() const {
  std::string text(nameOf(case_));
  if (const auto* track = std::get_if<std::string>(&payload_)) {
    text += "(" + *track + ")";
  } else if (const auto* rate = std::get_if<double>(&payload_)) {
    text += "(" + decimalText(*rate) + ")";
  } else if (const auto* remaining = std::get_if<int>(&payload_)) {
    text += "(" + std::to_string(*remaining) + ")";
  } else if (const auto* error = std::get_if<PlaybackError>(&payload_)) {
    text += "(" + std::string(error->what()) + ")";
  }
  return text;
}

}  // namespace quorvane
