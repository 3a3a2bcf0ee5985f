/*
 * Holds a playback state as a case and a variant payload that are set together. The payload
 * constructor is private, so callers go through the static factories, which tie each case to one
 * payload type: a track id, a rate, milliseconds, an error or nothing. The accessors depend on
 * that pairing.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/playback/playback_error.hpp"

namespace quorvane {

/// What the playback coordinator is doing. Equal when the cases and the payloads are equal.
class PlaybackState {
 public:
  enum class Case {
    preparingTrack,
    settingSampleRate,
    waitingDelay,
    playing,
    paused,
    error,
    idle,
    recovering,
  };

  /// The initial state.
  PlaybackState() = default;

  static PlaybackState preparingTrack(std::string trackId) {
    return {Case::preparingTrack, std::move(trackId)};
  }
  static PlaybackState settingSampleRate(double targetRate) {
    return {Case::settingSampleRate, targetRate};
  }
  // The int stays an int in the variant and the rate above stays a double, so the type alone tells
  // a delay from a rate.
  static PlaybackState waitingDelay(int remainingMs) { return {Case::waitingDelay, remainingMs}; }
  static PlaybackState playing(std::string trackId) { return {Case::playing, std::move(trackId)}; }
  static PlaybackState paused(std::string trackId) { return {Case::paused, std::move(trackId)}; }
  static PlaybackState error(PlaybackError error) { return {Case::error, std::move(error)}; }
  // Equal to a default-constructed state: the member initialisers give the idle case and the
  // variant starts as monostate.
  static PlaybackState idle() { return {}; }
  static PlaybackState recovering() { return {Case::recovering, std::monostate{}}; }

  [[nodiscard]] Case stateCase() const { return case_; }
  /// The track of preparingTrack, playing and paused.
  [[nodiscard]] std::optional<std::string> trackId() const;
  [[nodiscard]] std::optional<double> targetRate() const;
  [[nodiscard]] std::optional<int> remainingMs() const;
  [[nodiscard]] std::optional<PlaybackError> playbackError() const;

  /// "playing(1440833098)", "error(transitionTimeout)", "idle": for console lines.
  [[nodiscard]] std::string description() const;

  // Both parts count: playing and paused on the same track hold equal payloads and differ by case
  // alone.
  bool operator==(const PlaybackState& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
  }

 private:
  using Payload = std::variant<std::monostate, std::string, double, int, PlaybackError>;

  PlaybackState(Case stateCase, Payload payload) : case_(stateCase), payload_(std::move(payload)) {}

  Case case_ = Case::idle;
  Payload payload_;
};

}  // namespace quorvane
