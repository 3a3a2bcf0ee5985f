#pragma once

#include "app/commands/subcommands.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {

/// What the terminal commands work on: the user's settings file, opened as each command
/// needs it, and the audio graph's devices where it answers. What the store, the device and
/// its controller report goes to standard error.
SubcommandContext makeSubcommandContext(ManualScheduler& scheduler);

}  // namespace quorvane
