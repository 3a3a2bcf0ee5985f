#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace quorvane {

/// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;

/// Runs the program for the given arguments (without the program name) and returns its
/// exit status. Help and version go to `out`, mistakes to `err`.
int runCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err);

}  // namespace quorvane
