#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "ports/http_transport.hpp"

namespace quorvane {

/// HTTP and HTTPS over libcurl, one blocking exchange per call, bounded by a connect and a
/// total time-out. Finished handles are kept for the next call so that their connections
/// (and TLS sessions) are reused; concurrent calls each get a handle of their own.
class CurlHttpClient final : public HttpTransport {
 public:
  struct Timeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
  };
  static constexpr Timeouts kDefaultTimeouts{std::chrono::seconds{5}, std::chrono::seconds{15}};
  /// A body larger than this ends the exchange with a transport error.
  static constexpr std::size_t kMaximumBodySize = std::size_t{16} * 1024 * 1024;

  explicit CurlHttpClient(Timeouts timeouts = kDefaultTimeouts);
  ~CurlHttpClient() override;

  HttpResponse perform(const HttpRequest& request) override;

  /// The schemes a redirect from `url` may lead to: an https request only ever to https (a
  /// redirect must not strip the encryption it was asked with); a plain one to either.
  static const char* redirectSchemesFrom(std::string_view url);

 private:
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, HandleDeleter>;

  Handle takeHandle();
  void giveBack(Handle handle);

  Timeouts timeouts_;
  std::mutex mutex_;
  std::vector<Handle> idleHandles_;
};

}  // namespace quorvane
