#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

/// What reading a file of the user's own found.
struct PrivateFileRead {
  enum class Outcome {
    /// Read whole: `text`.
    read,
    /// Nothing at the path.
    missing,
    /// Something not to be trusted: a link, a pipe, a device, another user's file, one
    /// larger than asked, or one that could not be read.
    refused,
  };
  Outcome outcome = Outcome::missing;
  std::string text;
};

/// Reads `path` as a file only its user could have put there: never through a link, never
/// waiting on a pipe or a device, and only a regular file of this user's of at most
/// `largest` bytes.
PrivateFileRead readPrivateFile(const std::filesystem::path& path, std::size_t largest);

/// Writes `text` whole to a fresh file beside `path` (mode 0600, made where nothing is: a link
/// planted under its name is removed, never followed), flushed to disk, then renamed onto
/// `path`, whose folder is made when missing. False when any step failed, with nothing left
/// beside it.
bool writePrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace quorvane
