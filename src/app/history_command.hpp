#pragma once

#include <iosfwd>
#include <string_view>

#include "app/command_arguments.hpp"
#include "app/subcommands.hpp"

namespace quorvane {

/// The usage of "history".
extern const std::string_view kHistoryHelp;

/// "history [--since DURATION] [--json] [--summary]": the switches of the output device
/// from the context's switch log, as a table, as JSON lines or as their figures. Its exit
/// status as runSubcommand's.
int runHistory(Arguments arguments, const SubcommandContext& context, std::ostream& out,
               std::ostream& err);

}  // namespace quorvane
