#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace quorvane {

/// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
/// What was asked for does not exist, or could not be done.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Runs the program for the given arguments (without the program name) and returns its
/// exit status. Help and version go to `out`, mistakes to `err`.
int runCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err);

}  // namespace quorvane
