#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quorvane {

/// Base of the services' error enumerations: a case with an optional value and no message
/// of its own. `what()` is the case as printed ("failedToSet(-50)", "changeTimeout");
/// `localizedDescription()` is the generic sentence a user-facing log line carries.
class EnumeratedError : public std::exception {
 public:
  EnumeratedError(std::string typeName, int caseCode, std::string printed)
      : typeName_(std::move(typeName)), caseCode_(caseCode), printed_(std::move(printed)) {}

  [[nodiscard]] const char* what() const noexcept override { return printed_.c_str(); }
  [[nodiscard]] const std::string& typeName() const { return typeName_; }
  [[nodiscard]] int caseCode() const { return caseCode_; }

  [[nodiscard]] std::string localizedDescription() const {
    return "The operation couldn\u2019t be completed. (Quorvane." + typeName_ + " error " +
           std::to_string(caseCode_) + ".)";
  }

 private:
  std::string typeName_;
  int caseCode_;
  std::string printed_;
};

}  // namespace quorvane
