/*
 * Creates the directory if needed, then judges what stands at the path and returns the first
 * problem found as text.
 */
#include "support/private_directory.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "support/system_calls.hpp"

namespace quorvane {

std::optional<std::string> privateDirectoryProblem(const std::filesystem::path& directory) {
  // An existing entry is no failure here; the checks below decide whether it will do.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return errnoText("cannot make " + directory.string());
  }
  struct stat status {};
  // lstat does not follow a link, so a link to a directory fails the S_ISDIR check.
  if (::lstat(directory.c_str(), &status) != 0) {
    return errnoText("cannot examine " + directory.string());
  }
  if (!S_ISDIR(status.st_mode)) {
    return directory.string() + " is not a directory";
  }
  if (status.st_uid != ::getuid()) {
    return directory.string() + " belongs to another user";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return directory.string() + " may be changed by other users";
  }
  return std::nullopt;
}

}  // namespace quorvane
