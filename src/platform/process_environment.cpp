#include "platform/process_environment.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace quorvane {

std::optional<std::string> processEnvironmentVariable(const std::string& name) {
  // Safe here: nothing in this program writes to the environment.
  if (const char* value = std::getenv(name.c_str())) {  // NOLINT(concurrency-mt-unsafe)
    return std::string(value);
  }
  return std::nullopt;
}

std::string userHomeDirectory() {
  if (auto home = processEnvironmentVariable("HOME"); home && !home->empty()) {
    return *home;
  }
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string userConfigDirectory() {
  // A relative value is invalid by the XDG rules and would depend on the working directory.
  if (auto configHome = processEnvironmentVariable("XDG_CONFIG_HOME");
      configHome && configHome->starts_with('/')) {
    return *configHome;
  }
  const std::string home = userHomeDirectory();
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace quorvane
