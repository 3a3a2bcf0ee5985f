/*
 * Hands out a bearer token for requests to the shared database, getting it from the kept session,
 * a refresh or a sign-up, in that order. `authorization()` and `renewAfterRefusal()` both lead to
 * `renew()`, where `take()` turns an HTTP answer into a new session or an outcome, and the outcome
 * picks `signedIn()`, `unreachable()` or `giveUp()`. The session, the retry time and the give-up
 * flag are shared state under one mutex, which the public methods take and the private ones expect
 * to be held.
 */
#include "adapters/linux/firestore/anonymous_sign_in.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/url_encoding.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

constexpr long kTooManyRequests = 429;
constexpr long kFirstServerError = 500;

/// A number of seconds the service gives as text ("3600") or as a number.
std::optional<std::int64_t> seconds(const json& value) {
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_string()) {
    try {
      return std::stoll(value.get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string text(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The service out of reach for now: no answer, or one that says to come back later.
bool isOutOfReach(const HttpResponse& response) {
  return !response.arrived() || response.status == kTooManyRequests ||
         response.status >= kFirstServerError;
}

}  // namespace

AnonymousSignIn::AnonymousSignIn(std::string projectId, std::string apiKey,
                                 std::filesystem::path sessionFile,
                                 std::shared_ptr<HttpTransport> transport,
                                 std::shared_ptr<SystemLog> log, Endpoints endpoints, Clock clock)
    : projectId_(std::move(projectId)),
      apiKey_(std::move(apiKey)),
      sessionFile_(std::move(sessionFile)),
      transport_(std::move(transport)),
      logger_(std::move(log), "AnonymousSignIn"),
      endpoints_(std::move(endpoints)),
      clock_(std::move(clock)) {}

std::string AnonymousSignIn::authorization() {
  // Held through the network exchange too: requests that come meanwhile wait, then find the token
  // just obtained instead of each renewing it.
  std::lock_guard lock(mutex_);
  loadOnce();
  if (holdsFreshToken()) {
    return bearer();
  }
  // An empty string tells the caller that there is no token to send; during a pause nothing is
  // asked of the token endpoints.
  if (gaveUp_ || clock_() < retryAt_) {
    return {};
  }
  switch (renew()) {
    case Outcome::signedIn:
      signedIn();
      return bearer();
    case Outcome::unreachable:
      unreachable();
      return {};
    case Outcome::refused:
      giveUp("signing in anonymously was refused");
      return {};
  }
  return {};
}

// Never signs in or loads the session itself, so it is empty until `authorization()` has done so.
std::string AnonymousSignIn::listenerId() {
  std::lock_guard lock(mutex_);
  return session_ && !gaveUp_ ? session_->listenerId : std::string();
}

bool AnonymousSignIn::renewAfterRefusal(const std::string& authorization) {
  std::lock_guard lock(mutex_);
  if (gaveUp_) {
    return false;
  }
  // Compares the whole header value, "Bearer " included, so callers pass back exactly what
  // `authorization()` gave them.
  if (session_ && bearer() != authorization) {
    return true;  // renewed meanwhile by another request
  }
  // A token fresh from a refusal and refused again would otherwise be renewed without end, one
  // exchange per request.
  if (authorization == renewedAfterRefusal_) {
    giveUp("the shared database refused the renewed token too");
    return false;
  }
  if (clock_() < retryAt_) {
    return false;
  }
  switch (renew()) {
    case Outcome::signedIn:
      signedIn();
      renewedAfterRefusal_ = bearer();
      return true;
    case Outcome::unreachable:
      unreachable();
      return false;
    case Outcome::refused:
      giveUp("the token could not be renewed");
      return false;
  }
  return false;
}

bool AnonymousSignIn::gaveUp() {
  std::lock_guard lock(mutex_);
  return gaveUp_;
}

void AnonymousSignIn::loadOnce() {
  if (loaded_) {
    return;
  }
  // Set before loading, so a missing or unusable file is looked for only once.
  loaded_ = true;
  session_ = SignInSession::load(sessionFile_, projectId_);
  // Without a refresh token the session could not be renewed, so `renew()` goes straight to a
  // sign-up.
  if (session_ && session_->refreshToken.empty()) {
    session_.reset();
  }
}

// With a lifetime of 3600 seconds a token is used for just under 55 minutes; at exactly five
// minutes left it is renewed.
bool AnonymousSignIn::holdsFreshToken() const {
  // A session of an earlier version names no listener: its refresh tells it.
  return !gaveUp_ && session_ && !session_->idToken.empty() && !session_->listenerId.empty() &&
         session_->expiresAt - clock_() > kRenewalMargin;
}

AnonymousSignIn::Outcome AnonymousSignIn::renew() {
  if (session_) {
    // Only a refusal falls through to a sign-up. When the service is out of reach the session
    // stays, so the same listener is tried again later.
    if (const Outcome refreshed = refresh(); refreshed != Outcome::refused) {
      return refreshed;
    }
    session_.reset();  // a refresh token no longer taken: a new listener
  }
  return signUp();
}

AnonymousSignIn::Outcome AnonymousSignIn::signUp() {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints_.signUp;
  request.headers = {{"Content-Type", "application/json"}, {"X-Goog-Api-Key", apiKey_}};
  request.body = R"({"returnSecureToken":true})";
  return take(transport_->perform(request), "idToken", "refreshToken", "expiresIn", "localId");
}

AnonymousSignIn::Outcome AnonymousSignIn::refresh() {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints_.refresh;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"X-Goog-Api-Key", apiKey_}};
  // The token is percent-encoded because a `+` or `&` in it would change meaning in a form body.
  request.body = "grant_type=refresh_token&refresh_token=" +
                 url_encoding::percentEncode(session_->refreshToken);
  return take(transport_->perform(request), "id_token", "refresh_token", "expires_in", "user_id");
}

AnonymousSignIn::Outcome AnonymousSignIn::take(const HttpResponse& response, const char* idKey,
                                               const char* refreshKey, const char* expiresKey,
                                               const char* listenerKey) {
  if (isOutOfReach(response)) {
    return Outcome::unreachable;
  }
  // Parsing without exceptions yields a discarded value for malformed text, which like the null of
  // a failed status is no object and ends as refused.
  const json answer = response.succeeded() ? json::parse(response.body, nullptr, false) : json();
  if (!answer.is_object()) {
    return Outcome::refused;
  }
  SignInSession session{
      projectId_, text(answer, listenerKey), text(answer, idKey), text(answer, refreshKey), {}};
  // Tokens live an hour; an answer that says more is held to a day (and renewed on refusal).
  constexpr std::int64_t kLongestLifetime = std::int64_t{24} * 60 * 60;
  const std::int64_t lifetime = std::min(
      answer.contains(expiresKey) ? seconds(answer[expiresKey]).value_or(0) : 0, kLongestLifetime);
  session.expiresAt = clock_() + std::chrono::seconds(lifetime);
  // What is kept must read back as a session: the same checks as a file's.
  if (session.idToken.empty() || session.refreshToken.empty() || session.listenerId.empty() ||
      lifetime <= 0 || !session.isWellFormed()) {
    return Outcome::refused;
  }
  // Replaced only after every check has passed, so a refused or unanswered exchange leaves the
  // earlier session untouched.
  session_ = std::move(session);
  return Outcome::signedIn;
}

void AnonymousSignIn::signedIn() {
  if (retryPause_.count() > 0) {
    logger_.info("Signed in to the shared database; reports go on");
  }
  retryPause_ = std::chrono::seconds(0);
  retryAt_ = {};
  if (!session_->save(sessionFile_)) {
    logger_.error("Keeping the shared database's sign-in in " + sessionFile_.string() +
                  " failed; it is asked again next run");
  }
}

void AnonymousSignIn::unreachable() {
  if (retryPause_.count() == 0) {
    logger_.info(
        "Signing in to the shared database failed for now; it is tried again at growing "
        "intervals");
  }
  // Gives pauses of 2, 4, 8 and so on up to 256 seconds, then 300, since 512 is over the limit.
  retryPause_ = retryPause_.count() == 0
                    ? std::chrono::seconds(kFirstRetryPause)
                    : std::min(retryPause_ * 2, std::chrono::seconds(kLongestRetryPause));
  retryAt_ = clock_() + retryPause_;
}

void AnonymousSignIn::giveUp(const std::string& why) {
  if (!gaveUp_) {
    gaveUp_ = true;
    logger_.error("The shared database: " + why +
                  "; shared formats are still read, none is reported in this run");
  }
}

}  // namespace quorvane
