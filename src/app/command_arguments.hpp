#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// The arguments of a command, as the terminal gave them.
using Arguments = std::span<const std::string_view>;

/// Whether `arguments` ask for help: "--help" or "-h" anywhere before a "--", after which
/// every argument is taken as written.
bool asksForHelp(Arguments arguments);

/// `arguments` without the first "--" that ends the options.
std::vector<std::string_view> withoutEndOfOptions(Arguments arguments);

/// The exit status of a command whose request does not exist or failed.
constexpr int kFailureStatus = 1;
/// The exit status of a command given bad arguments.
constexpr int kUsageStatus = 2;

/// Says on `err` what is wrong with `command`'s arguments and where its usage is; the usage
/// status.
int usageError(std::ostream& err, std::string_view command, const std::string& problem);

}  // namespace quorvane
