/*
 * Obtains and renews the token sent with requests to the shared database. `authorization()` reads
 * the stored session once, then makes sure its token lasts long enough, refreshing it or else
 * signing up; `renewAfterRefusal()` does the same for a token the service turned down. Each
 * success replaces `session_` and is saved to disk. A failure sets `quiet_`, which is not reset,
 * so later calls return at once without a request.
 */
#include "adapters/linux/firestore/anonymous_sign_in.hpp"

#include <fstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/linux/firestore/url_encoding.hpp"
#include "support/file_descriptor.hpp"
#include "support/system_calls.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

/// A number of seconds the service gives as text ("3600") or as a number.
std::optional<std::int64_t> seconds(const json& value) {
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_string()) {
    try {
      // Non-numeric or out-of-range text makes `stoll` throw, which counts as no number.
      return std::stoll(value.get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A missing key and a value that is not a string both give an empty string, which callers treat as
// absent. `body` must be an object.
std::string text(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

AnonymousSignIn::AnonymousSignIn(std::string apiKey, std::filesystem::path sessionFile,
                                 std::shared_ptr<HttpTransport> transport,
                                 std::shared_ptr<SystemLog> log, Endpoints endpoints, Clock clock)
    : apiKey_(std::move(apiKey)),
      sessionFile_(std::move(sessionFile)),
      transport_(std::move(transport)),
      logger_(std::move(log), "AnonymousSignIn"),
      endpoints_(std::move(endpoints)),
      clock_(std::move(clock)) {}

std::string AnonymousSignIn::authorization() {
  // Held through the network calls, so concurrent callers wait and then use the one renewed
  // session instead of each signing up.
  std::lock_guard lock(mutex_);
  loadOnce();
  if (quiet_ || !ensureSession()) {
    return {};
  }
  return bearer();
}

bool AnonymousSignIn::renewAfterRefusal(const std::string& authorization) {
  std::lock_guard lock(mutex_);
  if (quiet_) {
    return false;
  }
  if (session_ && bearer() != authorization) {
    return true;  // renewed meanwhile by another request
  }
  if (authorization == refused_) {
    goQuiet("the shared database refused the renewed token too");
    return false;
  }
  refused_ = authorization;
  if (!refresh() && !signUp()) {
    goQuiet("the token could not be renewed");
    return false;
  }
  save();
  return true;
}

void AnonymousSignIn::loadOnce() {
  if (loaded_) {
    return;
  }
  // Set before reading, so a missing or broken file is not tried again.
  loaded_ = true;
  std::ifstream in(sessionFile_);
  // With exceptions off, a failed parse gives a discarded value, which is not an object.
  const json stored = json::parse(in, nullptr, false);
  if (!stored.is_object()) {
    return;
  }
  // The key is checked first because `[]` on a const object requires it to exist. Without an
  // expiry the time falls back to the epoch, so the token counts as expired and is refreshed.
  const auto expires = stored.contains("expiresAt") ? seconds(stored["expiresAt"]) : std::nullopt;
  Session session{text(stored, "idToken"), text(stored, "refreshToken"),
                  std::chrono::system_clock::time_point(std::chrono::seconds(expires.value_or(0)))};
  if (!session.refreshToken.empty()) {
    session_ = std::move(session);
  }
}

bool AnonymousSignIn::ensureSession() {
  // A token valid for 3600 seconds is reused while more than 300 remain, so for just under 55
  // minutes.
  if (session_ && !session_->idToken.empty() && session_->expiresAt - clock_() > kRenewalMargin) {
    return true;
  }
  // Refreshing comes first because it keeps the same anonymous user; signing up creates a new one.
  if (!(session_ && refresh()) && !signUp()) {
    goQuiet("signing in anonymously failed");
    return false;
  }
  save();
  return true;
}

bool AnonymousSignIn::signUp() {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints_.signUp;
  request.headers = {{"Content-Type", "application/json"}, {"X-Goog-Api-Key", apiKey_}};
  request.body = R"({"returnSecureToken":true})";
  const HttpResponse response = transport_->perform(request);
  return response.succeeded() && take(response.body, "idToken", "refreshToken", "expiresIn");
}

bool AnonymousSignIn::refresh() {
  if (!session_ || session_->refreshToken.empty()) {
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints_.refresh;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"X-Goog-Api-Key", apiKey_}};
  // Encoded because a `+` or `&` in the token would change its meaning in a form body.
  request.body = "grant_type=refresh_token&refresh_token=" +
                 url_encoding::percentEncode(session_->refreshToken);
  const HttpResponse response = transport_->perform(request);
  return response.succeeded() && take(response.body, "id_token", "refresh_token", "expires_in");
}

bool AnonymousSignIn::take(const std::string& body, const char* idKey, const char* refreshKey,
                           const char* expiresKey) {
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) {
    return false;
  }
  Session session{text(answer, idKey), text(answer, refreshKey), {}};
  const std::int64_t lifetime =
      answer.contains(expiresKey) ? seconds(answer[expiresKey]).value_or(0) : 0;
  // `session_` is replaced only by a complete answer, so after a failed one the old refresh token
  // is still there.
  if (session.idToken.empty() || session.refreshToken.empty() || lifetime <= 0) {
    return false;
  }
  session.expiresAt = clock_() + std::chrono::seconds(lifetime);
  session_ = std::move(session);
  return true;
}

// Requires `session_`, which callers have just set through `take()`. Errors are only logged: the
// session in memory stays usable in this run.
void AnonymousSignIn::save() const {
  // Written whole beside the file, readable by the user only, then put in its place.
  std::error_code error;
  std::filesystem::create_directories(sessionFile_.parent_path(), error);
  // In the same directory, so the rename stays on one file system and replaces the old file in one
  // step.
  const std::filesystem::path written = sessionFile_.string() + ".new";
  const FileDescriptor file(
      ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  const json stored{{"idToken", session_->idToken},
                    {"refreshToken", session_->refreshToken},
                    {"expiresAt", std::chrono::duration_cast<std::chrono::seconds>(
                                      session_->expiresAt.time_since_epoch())
                                      .count()}};
  // The mode given to `open` applies only to a file it creates, so `fchmod` also covers a leftover
  // one. Syncing before the rename keeps a crash from leaving the final name on incomplete
  // contents.
  if (file.get() < 0 || ::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), stored.dump()) ||
      ::fsync(file.get()) != 0) {
    logger_.error(errnoText("Keeping the shared database's sign-in in " + written.string()));
    return;
  }
  std::filesystem::rename(written, sessionFile_, error);
  if (error) {
    logger_.error("Keeping the shared database's sign-in failed: " + error.message());
  }
}

void AnonymousSignIn::goQuiet(const std::string& why) {
  if (!quiet_) {
    quiet_ = true;
    logger_.error("The shared database: " + why +
                  "; shared formats are still read, none is "
                  "reported in this run");
  }
}

}  // namespace quorvane
