#pragma once

#include <iosfwd>
#include <string_view>

#include "app/command_arguments.hpp"
#include "app/commands/command_context.hpp"

// The terminal commands, one file each beside this one, and what runs them by name.

namespace quorvane {

/// "status", "set", "cache", "defaults" and "history".
bool isSubcommand(std::string_view name);

/// The usage of `arguments`' subcommand, or of its verb when one is named ("cache get").
std::string_view subcommandHelp(Arguments arguments);

/// Runs `arguments` (the subcommand's name first) and returns the exit status: 0, 1 when
/// what was asked for does not exist or failed, 2 for bad arguments. With "--help" or "-h"
/// among the arguments it shows the usage instead, and uses nothing of the context.
int runSubcommand(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                  std::ostream& err);

}  // namespace quorvane
