/*
 * Resolves the user's directories through an injected environment lookup. The config and state
 * directories try their variable through absolutePath and fall back to a path under home(), which
 * in turn falls back to the password database. Nothing is cached, so each call asks the lookup
 * again.
 */
#include "support/user_directories.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "support/process_environment.hpp"

namespace quorvane {

UserDirectories::UserDirectories() : UserDirectories(processEnvironmentVariable) {}

UserDirectories::UserDirectories(Environment environment) : environment_(std::move(environment)) {}

std::optional<std::filesystem::path> UserDirectories::absolutePath(const std::string& name) const {
  auto value = environment_(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) {
    return std::nullopt;
  }
  return std::filesystem::path(*std::move(value));
}

std::filesystem::path UserDirectories::passwordDatabaseHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; the buffer then starts at 4096 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles until it does.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return {};
  }
  // `pw_dir` points into the buffer; the returned path takes a copy before the buffer goes.
  return found->pw_dir;
}

std::filesystem::path UserDirectories::home() const {
  if (auto home = absolutePath("HOME")) {
    return *std::move(home);
  }
  return passwordDatabaseHome();
}

std::filesystem::path UserDirectories::baseDirectory(const std::string& variable,
                                                     const std::filesystem::path& underHome) const {
  if (auto directory = absolutePath(variable)) {
    return *std::move(directory);
  }
  const std::filesystem::path userHome = home();
  // An empty home must stay empty: joined with ".config" it would become a path relative to the
  // working directory.
  return userHome.empty() ? std::filesystem::path() : userHome / underHome;
}

std::filesystem::path UserDirectories::configHome() const {
  return baseDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path UserDirectories::stateHome() const {
  return baseDirectory("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::vector<std::filesystem::path> UserDirectories::configDirectories() const {
  std::vector<std::filesystem::path> directories;
  if (auto list = environment_("XDG_CONFIG_DIRS")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      // Without another ':' find gives npos, which min turns into the list's size; `start` then
      // passes the size and the loop ends.
      const std::size_t end = std::min(list->find(':', start), list->size());
      const std::filesystem::path entry(list->substr(start, end - start));
      if (entry.is_absolute()) {
        directories.push_back(entry);
      }
      start = end + 1;
    }
  }
  // Also reached when the list held just relative or empty entries.
  if (directories.empty()) {
    directories.emplace_back("/etc/xdg");
  }
  return directories;
}

std::optional<std::filesystem::path> UserDirectories::runtimeDirectory() const {
  return absolutePath("XDG_RUNTIME_DIR");
}

}  // namespace quorvane
