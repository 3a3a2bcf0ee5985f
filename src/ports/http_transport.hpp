#pragma once

#include "ports/http_request.hpp"
#include "ports/http_response.hpp"

namespace quorvane {

/// A blocking request/response exchange, for components and adapters that already run on a
/// worker thread. Safe to call from several threads at once.
class HttpTransport {
 public:
  HttpTransport() = default;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  virtual ~HttpTransport() = default;

  /// Never throws for a failed exchange: a failure is a response with a transport error.
  virtual HttpResponse perform(const HttpRequest& request) = 0;
};

}  // namespace quorvane
