/*
 * Backs both the current verdict and the publisher with one public property, so a test sets a
 * single value and both sides of the interface draw on it.
 */
#pragma once

#include <optional>

#include "platform/playback_verdict.hpp"
#include "runtime/observable_property.hpp"

namespace quorvane::testing {

/// A verdict source the test sets by hand.
class FakePlaybackVerdicts final : public PlaybackVerdictSource {
 public:
  [[nodiscard]] std::optional<PlaybackVerdict> currentVerdict() const override {
    return verdict.value();
  }
  [[nodiscard]] Publisher<std::optional<PlaybackVerdict>> verdicts() const override {
    return verdict.publisher();
  }

  ObservableProperty<std::optional<PlaybackVerdict>> verdict;
};

}  // namespace quorvane::testing
