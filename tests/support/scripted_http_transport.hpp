#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_transport.hpp"

namespace quorvane::testing {

/// An HTTP transport that answers from a function the test supplies and keeps every request
/// it was given, in order.
class ScriptedHttpTransport final : public HttpTransport {
 public:
  using Responder = std::function<HttpResponse(const HttpRequest& request)>;

  explicit ScriptedHttpTransport(Responder responder = nullptr)
      : responder_(std::move(responder)) {}

  void respondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  HttpResponse perform(const HttpRequest& request) override {
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      responder = responder_;
    }
    return responder ? responder(request) : HttpResponse{0, {}, "no responder"};
  }

  [[nodiscard]] std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// The requests whose URL ends with `suffix` (":commit", a document's path, ...).
  [[nodiscard]] std::vector<HttpRequest> requestsTo(std::string_view suffix) const {
    std::vector<HttpRequest> matching;
    for (auto& request : requests()) {
      if (std::string_view(request.url).ends_with(suffix)) {
        matching.push_back(std::move(request));
      }
    }
    return matching;
  }

 private:
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<HttpRequest> requests_;
};

inline HttpResponse jsonResponse(long status, std::string body) {
  return HttpResponse{status, std::move(body), {}};
}

}  // namespace quorvane::testing
