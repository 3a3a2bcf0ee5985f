#pragma once

#include <optional>
#include <string>

namespace quorvane {

/// The value of a variable of this process's environment, or empty when it is not set (a
/// variable set to empty text gives empty text). The program reads its environment and
/// never changes it, so any thread may ask.
std::optional<std::string> processEnvironmentVariable(const std::string& name);

/// The user's home directory: $HOME, else the password database's entry for this user;
/// empty when neither names one.
std::string userHomeDirectory();

/// Where the user's configuration lives: $XDG_CONFIG_HOME when it is an absolute path, else
/// ~/.config; empty when no home directory is known.
std::string userConfigDirectory();

}  // namespace quorvane
