#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// What the system says of a running process: enough to tell whose audio a stream is.
struct ProcessFacts {
  /// Its command name, as the kernel keeps it (at most 15 characters).
  std::string name;
  /// Its parent; 0 for a process the kernel started (or one whose parent is out of sight).
  std::int64_t parent = 0;
  /// The Flatpak application it runs in; empty outside a sandbox.
  std::string flatpakApp;

  bool operator==(const ProcessFacts&) const = default;
};

/// The player followed, as the system names it: the process that owns its bus name, and the
/// Flatpak application that process runs in (empty outside a sandbox).
struct PlayerOrigin {
  std::int64_t process = 0;
  std::string flatpakApp;

  bool operator==(const PlayerOrigin&) const = default;
};

/// The facts of process `pid` from `proc` (procfs); none when it is gone or unreadable.
/// Reads files: never on the main executor, nor on a library's callback thread.
std::optional<ProcessFacts> readProcessFacts(std::int64_t pid,
                                             const std::filesystem::path& proc = "/proc");

/// The command name and the parent from a "/proc/PID/stat" line; none where it is not one.
/// The name is bracketed and may itself hold spaces and brackets: the last ')' ends it.
std::optional<ProcessFacts> parseProcessStat(std::string_view stat);

/// The application id of a sandbox's ".flatpak-info" (its "name" in "[Application]"); empty
/// where it names none.
std::string flatpakAppOf(std::string_view flatpakInfo);

}  // namespace quorvane
