/*
 * Gives each way a sample-rate change can fail its own error value. The named factories are the
 * way to make one, since the constructor is private; they pair a case with the printed text handed
 * to the base class and, for some cases, a status or a rate. A detail the case doesn't carry stays
 * 0, so read the case before the detail.
 */
#pragma once

#include <string>

#include "ports/audio_hardware.hpp"
#include "runtime/enumerated_error.hpp"

namespace quorvane {

/// Errors of the sample-rate controller. `superseded` ends a request whose wait for the
/// hardware was overtaken by a newer request: the newest wanted format wins.
class SampleRateError : public EnumeratedError {
 public:
  // The enumerator's integer value goes to the base class, so reordering the cases changes the
  // numbers it receives.
  enum class Case {
    failedToGet,
    failedToSet,
    failedToGetSupported,
    notSupported,
    changeTimeout,
    superseded
  };

  static SampleRateError failedToGet(OsStatus status) {
    return withStatus(Case::failedToGet, "failedToGet", status);
  }
  static SampleRateError failedToSet(OsStatus status) {
    return withStatus(Case::failedToSet, "failedToSet", status);
  }
  static SampleRateError failedToGetSupported(OsStatus status) {
    return withStatus(Case::failedToGetSupported, "failedToGetSupported", status);
  }
  static SampleRateError notSupported(double rate) {
    SampleRateError error(Case::notSupported, "notSupported(" + formatRate(rate) + ")");
    error.rate_ = rate;
    return error;
  }
  static SampleRateError changeTimeout() { return {Case::changeTimeout, "changeTimeout"}; }
  static SampleRateError superseded() { return {Case::superseded, "superseded"}; }

  [[nodiscard]] Case errorCase() const { return case_; }
  [[nodiscard]] OsStatus status() const { return status_; }
  [[nodiscard]] double rate() const { return rate_; }

 private:
  SampleRateError(Case errorCase, std::string printed)
      : EnumeratedError("SampleRateError", static_cast<int>(errorCase), std::move(printed)),
        case_(errorCase) {}

  static SampleRateError withStatus(Case errorCase, const char* name, OsStatus status) {
    SampleRateError error(errorCase, std::string(name) + "(" + std::to_string(status) + ")");
    error.status_ = status;
    return error;
  }
  // std::to_string writes six decimals: 44100 becomes "44100.000000", is trimmed to "44100." and
  // ends as "44100.0", while 44100.5 ends as "44100.5". The point stops the trimming before the
  // whole part's zeros.
  static std::string formatRate(double rate) {
    std::string text = std::to_string(rate);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) {
      text += '0';
    }
    return text;
  }

  Case case_;
  OsStatus status_ = 0;
  double rate_ = 0;
};

}  // namespace quorvane
