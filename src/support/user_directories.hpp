#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

/// Where the user's files are, by the XDG base directory rules: a variable counts only when
/// it holds an absolute path (an empty or relative one is ignored, as the rules say).
class UserDirectories {
 public:
  /// The value of an environment variable, or empty when it is not set.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  /// Over the process's environment.
  UserDirectories();
  explicit UserDirectories(Environment environment);

  /// $HOME, else the home directory of the password database's entry for this user; empty
  /// when neither names one.
  [[nodiscard]] std::filesystem::path home() const;
  /// $XDG_CONFIG_HOME, else ~/.config.
  [[nodiscard]] std::filesystem::path configHome() const;
  /// $XDG_STATE_HOME, else ~/.local/state: what the program keeps between runs that is
  /// neither settings nor cache (its history).
  [[nodiscard]] std::filesystem::path stateHome() const;
  /// $XDG_CONFIG_DIRS, else /etc/xdg: the system's configuration, most important first.
  [[nodiscard]] std::vector<std::filesystem::path> configDirectories() const;
  /// $XDG_RUNTIME_DIR: the session's private runtime directory; empty when not set.
  [[nodiscard]] std::optional<std::filesystem::path> runtimeDirectory() const;

  /// The home directory the password database gives this process's user; empty when none.
  static std::filesystem::path passwordDatabaseHome();

 private:
  [[nodiscard]] std::optional<std::filesystem::path> absolutePath(const std::string& name) const;
  /// `variable`'s directory, else `underHome` in the home directory.
  [[nodiscard]] std::filesystem::path baseDirectory(const std::string& variable,
                                                    const std::filesystem::path& underHome) const;

  Environment environment_;
};

}  // namespace quorvane
