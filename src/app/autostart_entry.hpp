#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class UserDirectories;

/// The user's autostart entry, $XDG_CONFIG_HOME/autostart/quorvane.desktop: desktops that
/// follow the XDG autostart rules start the program with the session while it is there. An
/// entry of the user's overrides the system's of the same name ($XDG_CONFIG_DIRS/autostart,
/// /etc/xdg/autostart where packages install it), so where the system starts Quorvane,
/// turning it off writes a hidden entry instead of removing the user's.
class AutostartEntry {
 public:
  static constexpr const char* kFileName = "quorvane.desktop";

  /// What a change did, in words for the user, or why it failed.
  struct Result {
    bool succeeded = false;
    std::string message;
  };

  explicit AutostartEntry(const UserDirectories& directories);

  /// Writes the user's entry so that the session starts `program`.
  [[nodiscard]] Result enable(const std::filesystem::path& program) const;
  /// Removes the user's entry; where a system entry would start Quorvane, hides it instead.
  [[nodiscard]] Result disable() const;

  /// Where the user's entry goes; empty when the user has no configuration directory.
  [[nodiscard]] const std::filesystem::path& userEntry() const { return userEntry_; }
  /// The first system entry a desktop would read, when there is one.
  [[nodiscard]] std::optional<std::filesystem::path> systemEntry() const;

  /// The entry's text: starting `program`, or hiding a system entry (`hidden`).
  static std::string desktopEntry(const std::filesystem::path& program, bool hidden);
  /// `program` as the value of an Exec key: quoted where the desktop entry rules ask for it,
  /// with "%" doubled and backslashes escaped for the key's string value.
  static std::string execValue(const std::string& program);

 private:
  [[nodiscard]] Result write(const std::string& text, const std::string& done) const;

  std::filesystem::path userEntry_;
  std::vector<std::filesystem::path> systemDirectories_;
};

}  // namespace quorvane
