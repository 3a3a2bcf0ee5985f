#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/linux/firestore/listener_credentials.hpp"
#include "adapters/linux/firestore/sign_in_session.hpp"
#include "ports/http_transport.hpp"
#include "ports/logger.hpp"
#include "ports/system_log.hpp"

namespace quorvane {

/// Where Identity Toolkit signs users up and renews their tokens.
struct IdentityEndpoints {
  std::string signUp = "https://identitytoolkit.googleapis.com/v1/accounts:signUp";
  std::string refresh = "https://securetoken.googleapis.com/v1/token";
};

/// The anonymous listener this program reports to a real project as (Identity Toolkit):
/// signed up once for an id token and a refresh token, the session kept between runs
/// (SignInSession), the id token renewed before it expires.
///
/// Signing in that fails for now (no network yet at login, the service down) is tried again
/// at growing intervals (kFirstRetryPause, doubling up to kLongestRetryPause), and reports
/// go on once it works. A refusal for good (the key or the provider refused, a token the
/// database refuses again after its renewal) is said once in the log; after it nothing more
/// is asked of the token endpoints in this run, and the shared formats are still read. A
/// refresh token the service no longer takes is replaced by a new sign-up. Thread-safe.
class AnonymousSignIn final : public ListenerCredentials {
 public:
  using Endpoints = IdentityEndpoints;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// A token with less than this left is renewed before it is sent.
  static constexpr auto kRenewalMargin = std::chrono::minutes(5);
  static constexpr auto kFirstRetryPause = std::chrono::seconds(2);
  static constexpr auto kLongestRetryPause = std::chrono::minutes(5);

  AnonymousSignIn(std::string projectId, std::string apiKey, std::filesystem::path sessionFile,
                  std::shared_ptr<HttpTransport> transport, std::shared_ptr<SystemLog> log,
                  Endpoints endpoints = {}, Clock clock = &std::chrono::system_clock::now);

  [[nodiscard]] std::string authorization() override;
  [[nodiscard]] std::string listenerId() override;
  bool renewAfterRefusal(const std::string& authorization) override;
  [[nodiscard]] bool gaveUp() override;

 private:
  /// How one exchange with the token endpoints went.
  enum class Outcome { signedIn, unreachable, refused };

  void loadOnce();
  [[nodiscard]] bool holdsFreshToken() const;
  /// A renewal of the kept session, else (none, or its refresh token refused) a new sign-up.
  Outcome renew();
  Outcome signUp();
  Outcome refresh();
  /// The answer of a token endpoint: a session taken from a success, else whether it was out
  /// of reach or a refusal.
  Outcome take(const HttpResponse& response, const char* idKey, const char* refreshKey,
               const char* expiresKey, const char* listenerKey);
  /// Keeps the session after a sign-in that worked, ends an outage.
  void signedIn();
  /// Waits before the next try, as long again as the last wait.
  void unreachable();
  void giveUp(const std::string& why);
  [[nodiscard]] std::string bearer() const { return "Bearer " + session_->idToken; }

  std::string projectId_;
  std::string apiKey_;
  std::filesystem::path sessionFile_;
  std::shared_ptr<HttpTransport> transport_;
  Logger logger_;
  Endpoints endpoints_;
  Clock clock_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool gaveUp_ = false;
  std::optional<SignInSession> session_;
  /// Until when no sign-in is tried, after one that could not reach the service.
  std::chrono::system_clock::time_point retryAt_{};
  std::chrono::seconds retryPause_{0};
  /// The token a refusal was answered with: refused too, signing in has failed.
  std::string renewedAfterRefusal_;
};

}  // namespace quorvane
