#pragma once

#include <exception>
#include <string>
#include <utility>

#include "runtime/enumerated_error.hpp"

namespace quorvane {

/// Errors of the transition engine. The two failure cases carry the error that caused them.
class TransitionError : public EnumeratedError {
 public:
  enum class Case { sampleRateFailed, playbackFailed, cancelled, timeout };

  static TransitionError sampleRateFailed(std::exception_ptr cause) {
    return {Case::sampleRateFailed, "sampleRateFailed", std::move(cause)};
  }
  static TransitionError playbackFailed(std::exception_ptr cause) {
    return {Case::playbackFailed, "playbackFailed", std::move(cause)};
  }
  static TransitionError cancelled() { return {Case::cancelled, "cancelled", nullptr}; }
  static TransitionError timeout() { return {Case::timeout, "timeout", nullptr}; }

  [[nodiscard]] Case errorCase() const { return case_; }
  /// The error a failure case carries; null for cancelled and timeout.
  [[nodiscard]] const std::exception_ptr& cause() const { return cause_; }

 private:
  TransitionError(Case errorCase, const char* name, std::exception_ptr cause)
      : EnumeratedError("TransitionError", static_cast<int>(errorCase), printed(name, cause)),
        case_(errorCase),
        cause_(std::move(cause)) {}

  /// "playbackFailed(playFailed)": the case with its cause's printed form.
  static std::string printed(const char* name, const std::exception_ptr& cause) {
    if (!cause) {
      return name;
    }
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& error) {
      return std::string(name) + "(" + error.what() + ")";
    } catch (...) {
      return std::string(name) + "(unknown)";
    }
  }

  Case case_;
  std::exception_ptr cause_;
};

}  // namespace quorvane
