#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "runtime/enumerated_error.hpp"

namespace quorvane {

/// Why in-app playback failed. Two values are equal when they have the same case and equal
/// payloads; the printed form ("playbackFailed(...)") is for console lines only.
class PlaybackError : public EnumeratedError {
 public:
  enum class Case {
    prepareToPlayFailed,
    playbackFailed,
    sampleRateNotSupported,
    sampleRateChangeFailed,
    unknown,
    musicKitNotAuthorized,
    trackNotAvailable,
    audioDeviceNotFound,
    transitionTimeout,
  };

  static PlaybackError prepareToPlayFailed(std::string text) {
    return withText(Case::prepareToPlayFailed, "prepareToPlayFailed", std::move(text));
  }
  static PlaybackError playbackFailed(std::string text) {
    return withText(Case::playbackFailed, "playbackFailed", std::move(text));
  }
  static PlaybackError sampleRateNotSupported(double requested);
  static PlaybackError sampleRateChangeFailed(std::int32_t status) {
    return {Case::sampleRateChangeFailed, "sampleRateChangeFailed(" + std::to_string(status) + ")",
            status};
  }
  static PlaybackError unknown(std::string text) {
    return withText(Case::unknown, "unknown", std::move(text));
  }
  static PlaybackError musicKitNotAuthorized() {
    return {Case::musicKitNotAuthorized, "musicKitNotAuthorized", {}};
  }
  static PlaybackError trackNotAvailable() {
    return {Case::trackNotAvailable, "trackNotAvailable", {}};
  }
  static PlaybackError audioDeviceNotFound() {
    return {Case::audioDeviceNotFound, "audioDeviceNotFound", {}};
  }
  static PlaybackError transitionTimeout() {
    return {Case::transitionTimeout, "transitionTimeout", {}};
  }

  [[nodiscard]] Case errorCase() const { return case_; }
  /// The text of prepareToPlayFailed, playbackFailed and unknown; empty for the others.
  [[nodiscard]] std::string text() const;
  /// The requested rate of sampleRateNotSupported; 0 for the others.
  [[nodiscard]] double requested() const;
  /// The status of sampleRateChangeFailed; 0 for the others.
  [[nodiscard]] std::int32_t status() const;

  bool operator==(const PlaybackError& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
  }

 private:
  using Payload = std::variant<std::monostate, std::string, double, std::int32_t>;

  PlaybackError(Case errorCase, std::string printed, Payload payload)
      : EnumeratedError("PlaybackError", static_cast<int>(errorCase), std::move(printed)),
        case_(errorCase),
        payload_(std::move(payload)) {}

  static PlaybackError withText(Case errorCase, const char* name, std::string text) {
    std::string printed = std::string(name) + "(" + text + ")";
    return {errorCase, std::move(printed), std::move(text)};
  }

  Case case_;
  Payload payload_;
};

}  // namespace quorvane
