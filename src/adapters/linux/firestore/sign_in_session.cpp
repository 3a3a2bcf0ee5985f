/*
 * Keeps a sign-in between runs as one flat JSON object. Loading is a chain of checks in which the
 * first failure discards the whole session, so a caller gets a complete, checked one or none.
 * Saving writes the same members that loading looks up, so the two must change together.
 */
#include "adapters/linux/firestore/sign_in_session.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/private_file.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// A JWT's three base64url parts with their dots; Identity Toolkit's ids are letters and
// digits; a project id is lower-case letters, digits and dashes.
constexpr std::size_t kLongestToken = 8192;
constexpr std::size_t kLongestId = 128;
// Seconds since 1970 that a clock of nanoseconds holds with room to spare (2096; it ends in
// 2262).
constexpr std::int64_t kLatestExpiry = 4'000'000'000;

// The ranges are spelled out because the standard character functions depend on the locale and
// could let other bytes through.
bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}
bool isIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool isProjectCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// An empty text passes, which lets a session with a missing id or token still count as well
// formed.
bool shaped(std::string_view text, std::size_t longest, bool (*allowed)(char)) {
  return text.size() <= longest && std::all_of(text.begin(), text.end(), allowed);
}

/// The text member `key`: empty when absent, none when of another type.
std::optional<std::string> member(const json& stored, const char* key) {
  const auto found = stored.find(key);
  if (found == stored.end()) {
    return std::string();
  }
  return found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

}  // namespace

std::optional<SignInSession> SignInSession::load(const std::filesystem::path& file,
                                                 const std::string& projectId) {
  const PrivateFileRead read = readPrivateFile(file, kLargestFile);
  if (read.outcome != PrivateFileRead::Outcome::read) {
    return std::nullopt;
  }
  const json stored = json::parse(read.text, nullptr, false);
  if (!stored.is_object()) {
    return std::nullopt;
  }
  const auto project = member(stored, "projectId");
  const auto listener = member(stored, "listenerId");
  const auto idToken = member(stored, "idToken");
  const auto refreshToken = member(stored, "refreshToken");
  const auto expires = stored.find("expiresAt");
  // The type of the expiry is tested before its value is read. An unsigned number too large for 64
  // signed bits converts to a negative one, so the test below zero refuses it too.
  if (!project || !listener || !idToken || !refreshToken ||
      (expires != stored.end() &&
       (!expires->is_number_integer() || expires->get<std::int64_t>() < 0 ||
        expires->get<std::int64_t>() > kLatestExpiry)) ||
      (!project->empty() && *project != projectId)) {
    return std::nullopt;
  }
  // The caller's project id is stored, not the file's, so a file that names none gets it filled
  // in. The check at the end therefore covers the caller's id as well.
  SignInSession session{projectId, *listener, *idToken, *refreshToken, {}};
  if (expires != stored.end()) {
    // The clock may count in nanoseconds: the latest expiry let through is 4e18 of them, below the
    // 64-bit limit of about 9.2e18.
    session.expiresAt =
        std::chrono::system_clock::time_point(std::chrono::seconds(expires->get<std::int64_t>()));
  }
  return session.isWellFormed() ? std::optional(std::move(session)) : std::nullopt;
}

bool SignInSession::isWellFormed() const {
  return shaped(projectId, kLongestId, isProjectCharacter) &&
         shaped(listenerId, kLongestId, isIdCharacter) &&
         shaped(idToken, kLongestToken, isTokenCharacter) &&
         shaped(refreshToken, kLongestToken, isTokenCharacter);
}

bool SignInSession::save(const std::filesystem::path& file) const {
  const json stored{
      {"projectId", projectId},
      {"listenerId", listenerId},
      {"idToken", idToken},
      {"refreshToken", refreshToken},
      {"expiresAt",
       std::chrono::duration_cast<std::chrono::seconds>(expiresAt.time_since_epoch()).count()}};
  return writePrivateFile(file, stored.dump());
}

void SignInSession::remove(const std::filesystem::path& file) {
  std::error_code error;
  // The overload with an error code does not throw for a failed removal, and a file that is not
  // there is no error. The result is dropped, so callers are not told when a removal fails.
  std::filesystem::remove(file, error);
}

}  // namespace quorvane
