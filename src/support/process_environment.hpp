#pragma once

#include <optional>
#include <string>

namespace quorvane {

/// The value of a variable of this process's environment, or empty when it is not set (a
/// variable set to empty text gives empty text). The program reads its environment and
/// never changes it, so any thread may ask.
std::optional<std::string> processEnvironmentVariable(const std::string& name);

}  // namespace quorvane
