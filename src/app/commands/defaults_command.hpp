#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "defaults read|write|delete": the stored settings, with their types.
const Subcommand& defaultsCommand();

}  // namespace quorvane
