#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ports/http_transport.hpp"
#include "ports/logger.hpp"
#include "ports/system_log.hpp"

namespace quorvane {

/// Where Identity Toolkit signs users up and renews their tokens.
struct IdentityEndpoints {
  std::string signUp = "https://identitytoolkit.googleapis.com/v1/accounts:signUp";
  std::string refresh = "https://securetoken.googleapis.com/v1/token";
};

/// The anonymous user this program reports to a real project as (Identity Toolkit): signed
/// up once for an id token and a refresh token, the session kept readable by the user only
/// in the state directory, the id token renewed before it expires. A token the database
/// refuses is renewed once; when renewal fails the program goes on without signing in (the
/// shared formats are still read, none is reported) and says so once in the log. Its calls
/// block: the database's worker makes them. Thread-safe.
class AnonymousSignIn {
 public:
  using Endpoints = IdentityEndpoints;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// A token with less than this left is renewed before it is sent.
  static constexpr auto kRenewalMargin = std::chrono::minutes(5);

  AnonymousSignIn(std::string apiKey, std::filesystem::path sessionFile,
                  std::shared_ptr<HttpTransport> transport, std::shared_ptr<SystemLog> log,
                  Endpoints endpoints = {}, Clock clock = &std::chrono::system_clock::now);

  /// "Bearer TOKEN" for the next request; empty once signing in has failed.
  [[nodiscard]] std::string authorization();
  /// The service refused `authorization`: true when a renewed one is to be sent instead
  /// (once per refused token), false when there is none.
  bool renewAfterRefusal(const std::string& authorization);

 private:
  struct Session {
    std::string idToken;
    std::string refreshToken;
    std::chrono::system_clock::time_point expiresAt;
  };

  void loadOnce();
  /// A valid session, signed up or refreshed as needed; false when the service would not.
  bool ensureSession();
  bool signUp();
  bool refresh();
  /// Takes a token answer ("idToken"/"id_token" and the like); false when it holds none.
  bool take(const std::string& body, const char* idKey, const char* refreshKey,
            const char* expiresKey);
  void save() const;
  void goQuiet(const std::string& why);
  [[nodiscard]] std::string bearer() const { return "Bearer " + session_->idToken; }

  std::string apiKey_;
  std::filesystem::path sessionFile_;
  std::shared_ptr<HttpTransport> transport_;
  Logger logger_;
  Endpoints endpoints_;
  Clock clock_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool quiet_ = false;
  std::optional<Session> session_;
  /// The last token refused: refused again after its renewal, signing in has failed.
  std::string refused_;
};

}  // namespace quorvane
