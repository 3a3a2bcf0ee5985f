/*
 * Turns starting with the desktop session on and off by writing or removing one desktop entry in
 * the user's configuration folder. The constructor works out the user's path and the system
 * folders once. enable() and disable() then choose between a text and a removal, and write() is
 * the one place that puts a text on disk. File system errors are taken as error codes and come
 * back in the Result's message.
 */
#include "app/autostart_entry.hpp"

#include <fstream>
#include <string_view>
#include <system_error>

#include "support/user_directories.hpp"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

/// The characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
/// The characters escaped with a backslash inside quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

AutostartEntry::AutostartEntry(const UserDirectories& directories) {
  // Without a configuration home userEntry_ stays empty, which disable() and write() test before
  // they touch the disk.
  if (const fs::path configHome = directories.configHome(); !configHome.empty()) {
    userEntry_ = configHome / "autostart" / kFileName;
  }
  for (const fs::path& directory : directories.configDirectories()) {
    systemDirectories_.push_back(directory / "autostart");
  }
}

std::optional<fs::path> AutostartEntry::systemEntry() const {
  for (const fs::path& directory : systemDirectories_) {
    std::error_code error;
    // A folder that cannot be read counts as having no entry: with an error code given,
    // is_regular_file() answers false instead of throwing.
    if (fs::path entry = directory / kFileName; fs::is_regular_file(entry, error)) {
      return entry;
    }
  }
  return std::nullopt;
}

std::string AutostartEntry::execValue(const std::string& program) {
  // "/opt/my $app" holds a space and a dollar sign, so it is quoted and becomes "/opt/my \$app"
  // with its quotes; the last pass then doubles the backslash: "/opt/my \\$app". A '%' alone is
  // doubled but asks for no quotes.
  const bool quoted = program.find_first_of(kReserved) != std::string::npos;
  std::string argument;
  for (const char c : program) {
    if (c == '%') {
      argument += "%%";
      continue;
    }
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) {
      argument += '\\';
    }
    argument += c;
  }
  if (quoted) {
    argument = '"' + argument + '"';
  }
  // The key's value is a string, where a backslash is written twice.
  std::string value;
  for (const char c : argument) {
    value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return value;
}

std::string AutostartEntry::desktopEntry(const fs::path& program, bool hidden) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorvane\n"
      "Comment=Keeps the audio output at the native sample rate and bit depth of the playing "
      "track\n"
      "Exec=" +
      execValue(program.string()) +
      "\n"
      "Icon=audio-card\n"
      "Terminal=false\n"
      "NoDisplay=true\n";
  if (hidden) {
    text += "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
  } else {
    text += "X-GNOME-Autostart-enabled=true\n";
  }
  return text;
}

AutostartEntry::Result AutostartEntry::enable(const fs::path& program) const {
  // execValue() quotes a newline but leaves it in place, so it would end the Exec line and split
  // the entry.
  if (program.string().find('\n') != std::string::npos) {
    return {false, "the program's path " + program.string() + " cannot be written in an entry"};
  }
  return write(desktopEntry(program, false), "Quorvane starts with the desktop session: wrote ");
}

AutostartEntry::Result AutostartEntry::disable() const {
  if (const auto system = systemEntry()) {
    return write(desktopEntry("quorvane", true),
                 "Quorvane no longer starts with the desktop session: " + system->string() +
                     " is hidden by ");
  }
  std::error_code error;
  // remove() answers false without an error when the file is not there, so turning off twice
  // succeeds. An empty path skips the call and ends in the same message.
  if (userEntry_.empty() || !fs::remove(userEntry_, error)) {
    if (error) {
      return {false, "cannot remove " + userEntry_.string() + ": " + error.message()};
    }
    return {true, "Quorvane does not start with the desktop session: there is no entry"};
  }
  return {true,
          "Quorvane no longer starts with the desktop session: removed " + userEntry_.string()};
}

// `done` has to end where a path can follow, as the entry's path is appended to it.
AutostartEntry::Result AutostartEntry::write(const std::string& text,
                                             const std::string& done) const {
  if (userEntry_.empty()) {
    return {false, "no home directory: set HOME or XDG_CONFIG_HOME"};
  }
  std::error_code error;
  fs::create_directories(userEntry_.parent_path(), error);
  if (error) {
    return {false, "cannot make " + userEntry_.parent_path().string() + ": " + error.message()};
  }
  // Written beside it and renamed over it: a desktop reading the folder sees a whole entry.
  fs::path temporary = userEntry_;
  temporary += ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the test, because buffered text may reach the disk only now and a full disk
    // would show no earlier.
    file.close();
    if (!file) {
      fs::remove(temporary, error);
      return {false, "cannot write " + temporary.string()};
    }
  }
  fs::rename(temporary, userEntry_, error);
  if (error) {
    // Kept first, since the remove() below overwrites `error`.
    const std::string reason = error.message();
    fs::remove(temporary, error);
    return {false, "cannot write " + userEntry_.string() + ": " + reason};
  }
  return {true, done + userEntry_.string()};
}

}  // namespace quorvane
