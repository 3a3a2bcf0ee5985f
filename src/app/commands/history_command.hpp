#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "history [--since DURATION] [--json] [--summary]": the switches of the output device
/// from the context's switch log, as a table, as JSON lines or as their figures.
const Subcommand& historyCommand();

}  // namespace quorvane
