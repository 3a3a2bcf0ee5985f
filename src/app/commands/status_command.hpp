#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "status": the default output device, its rate and depth, and how the followed player's music
/// reaches it.
const Subcommand& statusCommand();

}  // namespace quorvane
