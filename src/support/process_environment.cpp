#include "support/process_environment.hpp"

#include <cstdlib>

namespace quorvane {

std::optional<std::string> processEnvironmentVariable(const std::string& name) {
  // Safe here: nothing in this program writes to the environment.
  if (const char* value = std::getenv(name.c_str())) {  // NOLINT(concurrency-mt-unsafe)
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace quorvane
