#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

/// What a listener's sign-in keeps between runs: a small JSON file of the user's, readable by
/// the user only, in the state directory. It holds credentials, so it is read as nothing
/// else is: see `load`.
struct SignInSession {
  static constexpr std::size_t kLargestFile = std::size_t{16} * 1024;

  std::string projectId;
  std::string listenerId;
  std::string idToken;
  std::string refreshToken;
  std::chrono::system_clock::time_point expiresAt{};

  /// The session kept at `file` for `projectId`; none when there is none to trust: no file,
  /// or not a regular file of this user's (a link, a pipe, a device, another user's: never
  /// followed or waited on), larger than kLargestFile, not the JSON `save` writes, a token
  /// or id outside its alphabet, or another project's. A file of an earlier version names no
  /// project and no listener: it is taken as the project's, its listener unknown.
  static std::optional<SignInSession> load(const std::filesystem::path& file,
                                           const std::string& projectId);
  /// Whether each id and token is within its alphabet and length (a JWT's base64url parts
  /// and dots, an id's letters and digits, a project id's lower-case letters, digits and
  /// dashes): what may go into a header, a form or a path.
  [[nodiscard]] bool isWellFormed() const;
  /// Written fresh beside `file` (0600) and renamed into place; false when it could not be.
  [[nodiscard]] bool save(const std::filesystem::path& file) const;
  /// Removes a kept session, where there is one (sharing turned off).
  static void remove(const std::filesystem::path& file);
};

}  // namespace quorvane
