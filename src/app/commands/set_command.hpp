#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "set RATE [BITS]" and "set auto": the default output device's format, or the system's own choice
/// back.
const Subcommand& setCommand();

}  // namespace quorvane
