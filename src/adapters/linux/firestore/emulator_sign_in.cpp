/*
 * Makes up a listener and the unsigned token that names it, with no network exchange. Both
 * `authorization()` and `listenerId()` go through `ensureListener()` under the mutex, so whichever
 * comes first settles the id and the other agrees with it. `idToken()` then builds the token anew
 * from the project and that id on each call.
 */
#include "adapters/linux/firestore/emulator_sign_in.hpp"

#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/sign_in_session.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

/// As long as Identity Toolkit's user ids.
constexpr std::size_t kIdLength = 28;

/// base64url without padding, as tokens spell their parts.
std::string base64Url(std::string_view text) {
  std::string encoded = base64::encode(base64::Bytes(text.begin(), text.end()));
  for (char& c : encoded) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  // One byte encodes to four characters ending in "==", of which two remain.
  while (!encoded.empty() && encoded.back() == '=') {
    encoded.pop_back();
  }
  return encoded;
}

std::string newListenerId() {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The distribution includes both ends, so for 62 characters it picks 0 to 61; without the -1 it
  // could index past the last.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id;
  for (std::size_t i = 0; i < kIdLength; ++i) {
    id.push_back(kAlphabet[pick(random)]);
  }
  return id;
}

}  // namespace

EmulatorSignIn::EmulatorSignIn(std::string projectId, std::filesystem::path sessionFile)
    : projectId_(std::move(projectId)), sessionFile_(std::move(sessionFile)) {}

std::shared_ptr<EmulatorSignIn> EmulatorSignIn::fixed(std::string projectId,
                                                      std::string listenerId) {
  auto signIn = std::make_shared<EmulatorSignIn>(std::move(projectId), std::filesystem::path());
  // With no file, `ensureListener()` returns at once, so nothing is loaded or saved and the given
  // id stands even if empty.
  signIn->sessionFile_.reset();
  signIn->listenerId_ = std::move(listenerId);
  return signIn;
}

std::string EmulatorSignIn::authorization() {
  std::lock_guard lock(mutex_);
  ensureListener();
  return "Bearer " + idToken(projectId_, listenerId_);
}

std::string EmulatorSignIn::listenerId() {
  std::lock_guard lock(mutex_);
  ensureListener();
  return listenerId_;
}

bool EmulatorSignIn::renewAfterRefusal(const std::string& /*authorization*/) {
  return false;  // the token never expires: a refusal is the rules'
}

void EmulatorSignIn::ensureListener() {
  if (!listenerId_.empty() || !sessionFile_) {
    return;
  }
  // A kept session without a listener id is treated as none, and a new id is written over it.
  if (const auto kept = SignInSession::load(*sessionFile_, projectId_);
      kept && !kept->listenerId.empty()) {
    listenerId_ = kept->listenerId;
    return;
  }
  listenerId_ = newListenerId();
  // Not kept: this run is one listener still, the next one another.
  (void)SignInSession{projectId_, listenerId_, {}, {}, {}}.save(*sessionFile_);
}

std::string EmulatorSignIn::idToken(std::string_view projectId, std::string_view listenerId) {
  const std::string project(projectId);
  const std::string listener(listenerId);
  const nlohmann::json header{{"alg", "none"}, {"typ", "JWT"}};
  // Valid from long ago to far ahead: the emulator checks the times as the service does.
  const nlohmann::json claims{{"iss", "https://securetoken.google.com/" + project},
                              {"aud", project},
                              {"sub", listener},
                              {"user_id", listener},
                              {"iat", 1'000'000'000},
                              {"auth_time", 1'000'000'000},
                              {"exp", 4'000'000'000},
                              {"firebase", {{"sign_in_provider", "anonymous"}}}};
  // The final dot ends the claims and leaves the signature, the third part of a JWT, empty, as the
  // header's "none" declares.
  return base64Url(header.dump()) + "." + base64Url(claims.dump()) + ".";
}

}  // namespace quorvane
