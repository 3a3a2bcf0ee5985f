#pragma once

#include <span>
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

}  // namespace quorvane
