#pragma once

#include <string>

namespace quorvane {

/// What a request gave: the HTTP status and body, or, when no response arrived at all
/// (no connection, time-out), `status` 0 and the reason in `transportError`.
struct HttpResponse {
  long status = 0;
  std::string body;
  std::string transportError;

  [[nodiscard]] bool arrived() const { return transportError.empty(); }
  [[nodiscard]] bool succeeded() const { return arrived() && status >= 200 && status < 300; }
};

}  // namespace quorvane
